#include "PixelDensity.h"

bool PixelDensity::prefersDoubledImages(juce::Graphics& g)
{
    return g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f;
}

const juce::Image& PixelDensity::choose(juce::Graphics& g, const juce::Image& standard, const juce::Image& doubled)
{
    return doubled.isValid() && prefersDoubledImages(g) ? doubled : standard;
}
