#pragma once

#include "LazyImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

// An image button that also holds its pictures at twice the pixels in each direction. The look
// and feel paints those instead on high-density displays (PixelDensity), at the same place and
// size; sizes, hit areas and the plain images are those of juce::ImageButton.
class HiDpiImageButton : public juce::ImageButton
{
public:
    explicit HiDpiImageButton(const juce::String& componentName = {});

    // The doubled counterparts of the images last given to setImages, made when first painted;
    // null ones disable doubling for that state.
    void setDoubledImages(LazyImage normal, LazyImage over, LazyImage down);

    // The doubled counterpart of one of the button's own images (normal, over or down), made now
    // if it has not been; a null image for anything else.
    juce::Image getDoubledImageFor(const juce::Image& image) const;

private:
    LazyImage doubledNormal;
    LazyImage doubledOver;
    LazyImage doubledDown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HiDpiImageButton)
};
