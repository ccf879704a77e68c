#pragma once

#include "LazyImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Chooses between a picture's two renderings: the plain one (one device pixel per window pixel)
// and the doubled one (two per window pixel, the same drawing with twice the pixels in each
// direction). Wherever a paint call covers more than one device pixel per logical pixel (a
// high-density display, a zoomed snapshot) the doubled one is painted, so nothing is scaled up;
// everywhere else the plain one, unchanged.
class PixelDensity
{
public:
    // True when g maps a logical pixel to more than one device pixel.
    static bool prefersDoubledImages(juce::Graphics& g);

    // The doubled image when g prefers it and it is valid (made only then); standard otherwise.
    static const juce::Image& choose(juce::Graphics& g, const juce::Image& standard, const LazyImage& doubled);
};
