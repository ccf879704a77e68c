#include "PlexonLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

// Checks of the drawn artwork against what the controls mean, independent of how it is drawn.
namespace
{
constexpr int knobFrames = 85;
constexpr int ledFrames = 24;
// The pointer is a few pixels long; its centroid's direction is good to a few degrees.
constexpr double pointerToleranceDegrees = 6.0;

struct Brightest
{
    juce::Colour colour;
    float brightness = 0.0f;
};

Brightest brightestPixel(const juce::Image& image, juce::Rectangle<int> area)
{
    Brightest best;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            const float b = c.getBrightness() * c.getFloatAlpha();
            if (b > best.brightness)
                best = {c, b};
        }
    return best;
}

float meanBrightness(const juce::Image& image, juce::Rectangle<int> area)
{
    double total = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            total += image.getPixelAt(x, y).getBrightness();
    return static_cast<float>(total / area.getWidth() / area.getHeight());
}
} // namespace

TEST(Artwork, KnobPointersPointAtTheirValue)
{
    for (int variant = 0; variant < 2; ++variant)
    {
        PlexonLookAndFeel lookAndFeel(variant);
        for (const char* name : {"knob_input", "knob_output"})
        {
            const auto strip = lookAndFeel.getImage(name);
            const int size = strip.getWidth();
            for (int frame : {0, 21, 42, 63, 84})
            {
                SCOPED_TRACE(testing::Message() << name << " variant " << variant << " frame " << frame);
                // The pointer is the bright, colourless stroke on the cap.
                double sumX = 0.0, sumY = 0.0;
                int count = 0;
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                    {
                        const auto c = strip.getPixelAt(x, frame * size + y);
                        if (c.getFloatAlpha() > 0.9f && c.getBrightness() > 0.7f && c.getSaturation() < 0.15f)
                        {
                            sumX += x + 0.5 - size / 2.0;
                            sumY += y + 0.5 - size / 2.0;
                            ++count;
                        }
                    }
                ASSERT_GT(count, 3);
                const double degreesFromUp = std::atan2(sumX, -sumY) * 180.0 / M_PI;
                const double value = -24.0 + 48.0 * frame / (knobFrames - 1);
                const double expected = value / 24.0 * 135.0;
                EXPECT_NEAR(degreesFromUp, expected, pointerToleranceDegrees) << value << " dB";
            }
        }
    }
}

TEST(Artwork, LedReadsIdleSignalAndActivity)
{
    for (int variant = 0; variant < 2; ++variant)
    {
        SCOPED_TRACE(variant);
        PlexonLookAndFeel lookAndFeel(variant);
        const auto strip = lookAndFeel.getImage("led_meter");
        const int frameHeight = strip.getHeight() / ledFrames;
        const auto lamp = [&](int frame)
        { return brightestPixel(strip, {0, frame * frameHeight, strip.getWidth(), frameHeight}); };

        const auto idle = lamp(23);
        const auto signal = lamp(15);
        const auto busy = lamp(0);
        EXPECT_LT(idle.brightness, 0.3f) << "idle is dark";
        EXPECT_GT(signal.brightness, 0.6f);
        EXPECT_GT(signal.colour.getFloatGreen(), signal.colour.getFloatRed() + 0.1f) << "signal is green";
        EXPECT_GT(busy.colour.getFloatRed(), busy.colour.getFloatGreen() + 0.1f) << "activity is amber";
        EXPECT_GT(busy.colour.getFloatGreen(), busy.colour.getFloatBlue() + 0.1f);

        // Between idle and signal the lamp brightens step by step (the smoother passes there).
        for (int frame = 22; frame >= 15; --frame)
            EXPECT_GT(lamp(frame).brightness, lamp(frame + 1).brightness - 0.01f) << "frame " << frame;
    }
}

TEST(Artwork, OnOffButtonIsClearlyLitWhenProcessingIsOn)
{
    for (int variant = 0; variant < 2; ++variant)
    {
        SCOPED_TRACE(variant);
        PlexonLookAndFeel lookAndFeel(variant);
        const auto area = lookAndFeel.getButtonArea().reduced(4);
        const float on = meanBrightness(lookAndFeel.getImage("background_on"), area);
        const float off = meanBrightness(lookAndFeel.getImage("background_off"), area);
        EXPECT_GT(on, off + 0.35f);
        EXPECT_GT(lookAndFeel.getImage("background_off").getPixelAt(5, 5).getBrightness(), 0.1f) << "not black";
    }
}

TEST(Artwork, IntroductionStepsDimTheWindowButLeaveTheirSubjectClear)
{
    struct Case
    {
        int step;
        juce::Point<int> subject; // a point of the explained control, variant 0
    };
    const Case cases[] = {{1, {350, 462}}, {2, {288, 485}}, {3, {293, 452}}, {4, {620, 625}}, {4, {518, 625}}};
    PlexonLookAndFeel lookAndFeel(0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.step);
        const auto image = lookAndFeel.getImage(("intro_step" + std::to_string(c.step)).c_str());
        EXPECT_GT(image.getPixelAt(20, 600).getAlpha(), 150) << "dimmed";
        EXPECT_EQ(image.getPixelAt(c.subject.x, c.subject.y).getAlpha(), 0) << "clear";
    }
}
