/*
 * Paints the film-strip frame that its value selects.
 */
#include "ImageStrip.h"

#include "PlexonEditorErrors.h"

ImageStrip::ImageStrip(const juce::String& componentName) : juce::Component(componentName)
{
}

void ImageStrip::paint(juce::Graphics& g)
{
    PlexonEditorErrors::runContained(*this, [&] { paintFrame(g, value); });
}
