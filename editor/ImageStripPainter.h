#pragma once

#include "LazyImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Paints one frame of a film strip: numFrames equally sized frames stacked vertically (or side by
// side) in one image. Holds no artwork of its own; the look and feel installs image and frame count.
class ImageStripPainter
{
public:
    // Paints the frame for position (0 = first frame, 1 = last) unscaled at the origin. The index
    // is round((numFrames - 1) * position) with ties to even; position is not clamped, the caller
    // keeps it in [0, 1]. A null image paints nothing; a non-null image needs numFrames >= 1.
    // Where g has more than one device pixel per logical pixel, the same frame of doubledImage
    // is painted instead, at the same place and size.
    void paintFrame(juce::Graphics& g, double position) const;

    // The frame index paintFrame shows for position.
    static int frameIndex(int numFrames, double position) noexcept;

    // Source rectangle of frame index in an image of imageWidth x imageHeight.
    static juce::Rectangle<int> frameBounds(int imageWidth, int imageHeight, int numFrames, bool vertical,
                                            int index) noexcept;

    juce::Image image;
    // image drawn at twice the pixels in each direction (or null), made when first painted.
    LazyImage doubledImage;
    bool vertical = true;
    int numFrames = 0;
};
