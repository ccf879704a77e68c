#include "ImageStrip.h"

ImageStrip::ImageStrip(const juce::String& componentName) : juce::Component(componentName)
{
}

void ImageStrip::paint(juce::Graphics& g)
{
    paintFrame(g, value);
}
