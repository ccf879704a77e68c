#pragma once

#include "ImageStripPainter.h"

// A passive component showing the film-strip frame selected by value (the activity LED). Setting
// value does not repaint; the owner repaints.
class ImageStrip : public juce::Component, public ImageStripPainter
{
public:
    explicit ImageStrip(const juce::String& componentName);

    void paint(juce::Graphics& g) override;

    double value = 0.0; // position in [0, 1]

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ImageStrip)
};
