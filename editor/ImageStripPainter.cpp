/*
 * Maps a position to one frame of a film-strip image and paints that frame at the origin. On
 * high-density graphics it switches to the doubled image and finds the same frame in it from that
 * image's own size.
 */
#include "ImageStripPainter.h"

#include "PixelDensity.h"
#include "PlexonAssert.h"

int ImageStripPainter::frameIndex(int numFrames, double position) noexcept
{
    // Ties go to the even index (JUCE's rounding): 0.5 of a two-frame strip shows frame 0.
    return juce::roundToInt((numFrames - 1) * position);
}

juce::Rectangle<int> ImageStripPainter::frameBounds(int imageWidth, int imageHeight, int numFrames, bool vertical,
                                                    int index) noexcept
{
    if (vertical)
    {
        // Integer division means leftover pixels at the strip's end are never shown: a 100-pixel
        // strip of 3 frames gives 33-pixel frames.
        const int frameHeight = imageHeight / numFrames;
        return {0, index * frameHeight, imageWidth, frameHeight};
    }
    const int frameWidth = imageWidth / numFrames;
    return {index * frameWidth, 0, frameWidth, imageHeight};
}

void ImageStripPainter::paintFrame(juce::Graphics& g, double position) const
{
    if (image.isNull())
        return;

    PLEXON_ASSERT(numFrames >= 1, "Invalid number of frames: " << numFrames);
    const int index = frameIndex(numFrames, position);
    const auto source = frameBounds(image.getWidth(), image.getHeight(), numFrames, vertical, index);
    // Skips choosing the image and drawing when the frame's destination at the origin lies outside
    // the clip.
    if (!g.clipRegionIntersects(source.withZeroOrigin()))
        return;

    const auto& picture = PixelDensity::choose(g, image, doubledImage);
    const auto pictureSource = &picture == &image
                                   ? source
                                   : frameBounds(picture.getWidth(), picture.getHeight(), numFrames, vertical, index);
    // The destination keeps the plain frame's size, so a doubled frame shrinks into the same
    // logical area.
    g.drawImage(picture, 0, 0, source.getWidth(), source.getHeight(), pictureSource.getX(), pictureSource.getY(),
                pictureSource.getWidth(), pictureSource.getHeight());
}
