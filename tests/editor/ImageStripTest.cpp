/*
 * Tests for ImageStripPainter, ImageStrip and HoverToggleButton. The painter picks a frame from a
 * position by rounding with ties to even. It paints only that frame's rectangle, unscaled, at the
 * origin. It decodes the doubled strip only when one logical pixel covers several device pixels.
 * The helpers numberedStrip and paintedFrame put the frame number in the red channel, so one
 * painted pixel reads back as the index of the frame that was drawn. The last two tests check that
 * ImageStrip paints only its value's frame and that hovering toggles HoverToggleButton without any
 * notification.
 */
#include "HoverToggleButton.h"
#include "ImageStrip.h"
#include "ImageStripPainter.h"

#include <gtest/gtest.h>

namespace
{
// A vertical strip whose frame i is filled with the grey level firstLevel + i, so the painted
// colour names the frame that was drawn.
juce::Image numberedStrip(int frameWidth, int frameHeight, int numFrames, int firstLevel = 0)
{
    juce::Image strip(juce::Image::ARGB, frameWidth, frameHeight * numFrames, true);
    juce::Graphics g(strip);
    for (int i = 0; i < numFrames; ++i)
    {
        // greyLevel takes a 0..1 fraction, so dividing by 255 gives a red byte of firstLevel + i.
        // For example, frame 15 of a strip that starts at 100 reads back as 115. Because a channel
        // holds only 8 bits, firstLevel + numFrames must stay within 256.
        g.setColour(juce::Colour::greyLevel(static_cast<float>(firstLevel + i) / 255.0f).withAlpha(1.0f));
        g.fillRect(0, i * frameHeight, frameWidth, frameHeight);
    }
    return strip;
}

int paintedFrame(const ImageStripPainter& painter, int frameWidth, int frameHeight, double position)
{
    // The target is exactly one frame in size, so a wrong offset or a scaled draw shows up at its
    // corners.
    juce::Image target(juce::Image::ARGB, frameWidth, frameHeight, true);
    {
        juce::Graphics g(target);
        painter.paintFrame(g, position);
    }
    // Comparing opposite corners catches a paint that straddles two frames. The red value of one
    // corner then names the frame.
    const auto first = target.getPixelAt(0, 0);
    const auto last = target.getPixelAt(frameWidth - 1, frameHeight - 1);
    EXPECT_EQ(first, last) << "the painted area mixes two frames";
    return first.getRed();
}
} // namespace

TEST(ImageStripPainter, SelectsFramesByRoundingTiesToEven)
{
    struct Case
    {
        int numFrames;
        double position;
        int frame;
    };
    // The index is position × (numFrames − 1), rounded. For example, 85 frames at 0.5 gives 84 ×
    // 0.5 = 42. A single frame always gives index 0.
    const Case cases[] = {
        {85, 0.0, 0},   {85, 0.5, 42},  {85, 1.0, 84},  // the gain knobs
        {24, 0.65, 15}, {24, 1.0, 23},  {24, 0.0, 0},   // the LED: 23 x 0.65 = 14.95
        {2, 0.5, 0},    {4, 0.5, 2},    {6, 0.5, 2},    // ties: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2
        {1, 0.7, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.numFrames << " frames at " << c.position);
        EXPECT_EQ(ImageStripPainter::frameIndex(c.numFrames, c.position), c.frame);
    }
}

TEST(ImageStripPainter, PaintsTheSelectedFrameUnscaledAtTheOrigin)
{
    ImageStripPainter knob;
    knob.image = numberedStrip(45, 45, 85);
    knob.numFrames = 85;
    EXPECT_EQ(paintedFrame(knob, 45, 45, 0.0), 0);
    EXPECT_EQ(paintedFrame(knob, 45, 45, 0.5), 42);
    EXPECT_EQ(paintedFrame(knob, 45, 45, 1.0), 84);

    // For a vertical 45 × 3825 strip of 85 frames, each frame is 3825 / 85 = 45 pixels tall. Frame
    // 42 therefore starts at y = 1890.
    const auto rows = ImageStripPainter::frameBounds(45, 3825, 85, true, 42);
    EXPECT_EQ(rows, juce::Rectangle<int>(0, 42 * 45, 45, 45));
}

// The doubled strip is decoded only once a paint call covers more than one device pixel per
// logical pixel, and then its frame is copied one to one into the same place.
TEST(ImageStripPainter, PaintsTheDoubledStripOnlyWhereAWindowPixelCoversSeveralDevicePixels)
{
    constexpr int firstDoubledLevel = 100;
    ImageStripPainter led;
    led.image = numberedStrip(10, 10, 24);
    led.numFrames = 24;
    // Counts calls to the LazyImage loader, so the test can tell whether, and how often, the
    // doubled strip was decoded.
    int loads = 0;
    led.doubledImage = LazyImage([&]
    {
        ++loads;
        return numberedStrip(20, 20, 24, firstDoubledLevel);
    });
    // 15/23 × 23 is exactly 15, so both strips must show frame 15 with no rounding in play.
    const double position = 15.0 / 23.0;

    EXPECT_EQ(paintedFrame(led, 10, 10, position), 15);
    EXPECT_EQ(loads, 0) << "decoded for a plain display";

    // The doubled paint is done twice to show that the decoded image is kept: the load count must
    // stay at 1.
    for (int repeat = 0; repeat < 2; ++repeat)
    {
        juce::Image target(juce::Image::ARGB, 20, 20, true);
        {
            juce::Graphics g(target);
            // A 2× transform makes each logical pixel cover four device pixels, which is the
            // condition that selects the doubled strip. The 20 × 20 target is then exactly one
            // doubled frame.
            g.addTransform(juce::AffineTransform::scale(2.0f));
            led.paintFrame(g, position);
        }
        // 100 + 15 proves the frame came from the doubled strip. The plain strip would read 15.
        EXPECT_EQ(target.getPixelAt(0, 0).getRed(), firstDoubledLevel + 15);
        EXPECT_EQ(target.getPixelAt(19, 19).getRed(), firstDoubledLevel + 15) << "no neighbouring frame blended in";
    }
    EXPECT_EQ(loads, 1);
}

TEST(ImageStripPainter, HorizontalStripsAreCutIntoColumns)
{
    // For a horizontal 300 × 20 strip, each of the 10 frames is 30 pixels wide, so frame 3 starts
    // at x = 90.
    EXPECT_EQ(ImageStripPainter::frameBounds(300, 20, 10, false, 3), juce::Rectangle<int>(90, 0, 30, 20));

    juce::Image strip(juce::Image::ARGB, 30, 10, true);
    // Only the middle column, frame 1, is red. Three frames at 0.5 give 2 × 0.5 = 1, which selects
    // it.
    strip.clear({10, 0, 10, 10}, juce::Colours::red);
    ImageStripPainter painter;
    painter.image = strip;
    painter.vertical = false;
    painter.numFrames = 3;
    juce::Image target(juce::Image::ARGB, 10, 10, true);
    {
        juce::Graphics g(target);
        painter.paintFrame(g, 0.5);
    }
    EXPECT_EQ(target.getPixelAt(5, 5), juce::Colours::red);
}

TEST(ImageStripPainter, NullImagePaintsNothing)
{
    ImageStripPainter painter;
    juce::Image target(juce::Image::ARGB, 4, 4, true);
    juce::Graphics g(target);
    painter.paintFrame(g, 0.5);
    // A default painter has a null image, and paintFrame must leave the transparent target
    // untouched.
    EXPECT_EQ(target.getPixelAt(1, 1).getAlpha(), 0);
}

TEST(ImageStrip, PaintsTheFrameOfItsValueOnly)
{
    ImageStrip led("LED Meter");
    led.image = numberedStrip(32, 29, 24);
    led.numFrames = 24;
    // The component is as tall as the whole strip (24 × 29 = 696 pixels), yet only one frame is
    // drawn.
    led.setBounds(0, 0, 32, 696);
    led.value = 0.65;
    const auto image = led.createComponentSnapshot(led.getLocalBounds(), false);
    // A value of 0.65 selects frame 15, and row 14 lies inside that frame. Row 29 is the first row
    // below the 29-pixel frame.
    EXPECT_EQ(image.getPixelAt(16, 14).getRed(), 15);
    EXPECT_EQ(image.getPixelAt(16, 29).getAlpha(), 0) << "only the top frame-sized area is painted";
}

TEST(HoverToggleButton, LightsWhileHoveredWithoutNotifying)
{
    HoverToggleButton button("AUTOARRANGE_Test");
    int clicks = 0;
    int stateChanges = 0;
    button.onClick = [&] { ++clicks; };
    button.onStateChange = [&] { ++stateChanges; };
    struct ToggleListener : juce::Button::Listener
    {
        int calls = 0;
        void buttonClicked(juce::Button*) override { ++calls; }
        void buttonStateChanged(juce::Button*) override { ++calls; }
    } listener;
    button.addListener(&listener);

    // A synthetic event is enough because mouseEnter and mouseExit are called directly, not
    // through the desktop's mouse dispatch.
    const juce::MouseEvent event(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &button, &button, juce::Time(), {}, juce::Time(), 1, false);
    button.mouseEnter(event);
    EXPECT_TRUE(button.getToggleState());
    button.mouseExit(event);
    EXPECT_FALSE(button.getToggleState());
    // Hovering changes the toggle state only. No click callback, state-change callback or listener
    // call may fire.
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(stateChanges, 0);
    EXPECT_EQ(listener.calls, 0);
    button.removeListener(&listener);
}
