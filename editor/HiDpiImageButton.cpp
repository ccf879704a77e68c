#include "HiDpiImageButton.h"

HiDpiImageButton::HiDpiImageButton(const juce::String& componentName) : juce::ImageButton(componentName)
{
}

void HiDpiImageButton::setDoubledImages(LazyImage normal, LazyImage over, LazyImage down)
{
    doubledNormal = std::move(normal);
    doubledOver = std::move(over);
    doubledDown = std::move(down);
    repaint();
}

juce::Image HiDpiImageButton::getDoubledImageFor(const juce::Image& image) const
{
    // juce::Image compares by shared pixel data: paintButton hands over a copy of the stored image.
    if (image.isNull())
        return {};
    if (image == getDownImage())
        return doubledDown.get();
    if (image == getOverImage())
        return doubledOver.get();
    if (image == getNormalImage())
        return doubledNormal.get();
    return {};
}
