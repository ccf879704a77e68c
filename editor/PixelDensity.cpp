/*
 * Chooses the doubled image when the context's physical pixel scale exceeds one. It loads only
 * then, and an invalid result falls back to the plain image.
 */
#include "PixelDensity.h"

bool PixelDensity::prefersDoubledImages(juce::Graphics& g)
{
    return g.getInternalContext().getPhysicalPixelScaleFactor() > 1.0f;
}

const juce::Image& PixelDensity::choose(juce::Graphics& g, const juce::Image& standard, const LazyImage& doubled)
{
    if (!prefersDoubledImages(g))
        return standard;
    const auto& image = doubled.get();
    return image.isValid() ? image : standard;
}
