#include "PlexonLookAndFeel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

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

// Every embedded picture; each exists plain and doubled.
const char* const imageNames[] = {"background_off", "background_on", "button_info",  "button_highres", "button_match",
                                  "button_zoom",    "knob_input",    "knob_output",  "led_meter",      "intro_step1",
                                  "intro_step2",    "intro_step3",   "intro_step4"};

// Luminance of each pixel as seen over a mid-grey backdrop, so edges of transparency count as
// edges too; row-major.
struct LuminanceMap
{
    explicit LuminanceMap(const juce::Image& image) : width(image.getWidth()), height(image.getHeight())
    {
        values.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto c = pixels.getPixelColour(x, y);
                const float luma = 0.2126f * c.getFloatRed() + 0.7152f * c.getFloatGreen() + 0.0722f * c.getFloatBlue();
                values.push_back(c.getFloatAlpha() * luma + (1.0f - c.getFloatAlpha()) * 0.5f);
            }
    }

    float at(int x, int y) const
    {
        return values[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    }

    std::vector<float> row(int y) const
    {
        const auto begin = values.begin() + static_cast<long>(y) * width;
        return {begin, begin + width};
    }

    std::vector<float> column(int x) const
    {
        std::vector<float> line;
        for (int y = 0; y < height; ++y)
            line.push_back(at(x, y));
        return line;
    }

    int width;
    int height;
    std::vector<float> values;
};

// Mean absolute luminance difference between the plain picture and the doubled one averaged
// down over 2 x 2 device pixels, the doubled one moved by (dx, dy) window pixels.
double meanDifferenceAveragedDown(const LuminanceMap& plain, const LuminanceMap& doubled, int dx, int dy)
{
    double total = 0.0;
    int count = 0;
    for (int y = std::max(0, -dy); y < std::min(plain.height, plain.height - dy); ++y)
        for (int x = std::max(0, -dx); x < std::min(plain.width, plain.width - dx); ++x)
        {
            const int doubledX = 2 * (x + dx), doubledY = 2 * (y + dy);
            const float averaged = (doubled.at(doubledX, doubledY) + doubled.at(doubledX + 1, doubledY)
                                    + doubled.at(doubledX, doubledY + 1) + doubled.at(doubledX + 1, doubledY + 1))
                                   / 4.0f;
            total += std::abs(averaged - plain.at(x, y));
            ++count;
        }
    return total / count;
}

// The plain picture as JUCE paints it where one logical pixel covers two device pixels: drawn
// through a transform of scale 2 with the default resampling.
juce::Image upscaledAsPainted(const juce::Image& plain)
{
    juce::Image out(juce::Image::ARGB, plain.getWidth() * 2, plain.getHeight() * 2, true);
    juce::Graphics g(out);
    g.addTransform(juce::AffineTransform::scale(2.0f));
    g.drawImageAt(plain, 0, 0);
    return out;
}

// One monotonic stretch of a scan line: from index begin to index end (inclusive).
struct Ramp
{
    int begin;
    int end;
};

// The ramp of line that contains the step from index i to i + 1; steps below noise count as flat
// and end a ramp.
Ramp rampAround(const std::vector<float>& line, int i)
{
    constexpr float flat = 0.004f;
    const float step = line[static_cast<size_t>(i) + 1] - line[static_cast<size_t>(i)];
    const auto sameDirection = [&](int k)
    {
        const float d = line[static_cast<size_t>(k) + 1] - line[static_cast<size_t>(k)];
        return std::abs(d) > flat && (d > 0.0f) == (step > 0.0f);
    };
    Ramp ramp{i, i + 1};
    while (ramp.begin > 0 && sameDirection(ramp.begin - 1))
        --ramp.begin;
    while (ramp.end + 1 < static_cast<int>(line.size()) && sameDirection(ramp.end))
        ++ramp.end;
    return ramp;
}

// 10 to 90 % rise width of a ramp in pixels, the crossings interpolated between samples.
double riseWidth(const std::vector<float>& line, const Ramp& ramp)
{
    const float from = line[static_cast<size_t>(ramp.begin)];
    const float rise = line[static_cast<size_t>(ramp.end)] - from;
    const auto crossing = [&](float fraction)
    {
        for (int k = ramp.begin; k < ramp.end; ++k)
        {
            const float a = (line[static_cast<size_t>(k)] - from) / rise;
            const float b = (line[static_cast<size_t>(k) + 1] - from) / rise;
            if (a <= fraction && b >= fraction)
                return k + (b > a ? (fraction - a) / (b - a) : 0.0f);
        }
        return static_cast<float>(ramp.end);
    };
    return crossing(0.9f) - crossing(0.1f);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Rise widths of the same edges in two renderings of one picture at the same pixel size: every
// strong, steep edge of `sharp` along every third row and column, and the edge of `soft` at the
// same place.
struct EdgeWidths
{
    std::vector<double> sharp;
    std::vector<double> soft;
};

EdgeWidths measureEdges(const LuminanceMap& sharp, const LuminanceMap& soft)
{
    constexpr float minimumContrast = 0.2f;
    constexpr float minimumStep = 0.1f;
    EdgeWidths widths;
    const auto scan = [&](const std::vector<float>& sharpLine, const std::vector<float>& softLine)
    {
        for (int i = 0; i + 1 < static_cast<int>(sharpLine.size());)
        {
            const float step = sharpLine[static_cast<size_t>(i) + 1] - sharpLine[static_cast<size_t>(i)];
            if (std::abs(step) < minimumStep)
            {
                ++i;
                continue;
            }
            const Ramp ramp = rampAround(sharpLine, i);
            const float rampStart = sharpLine[static_cast<size_t>(ramp.begin)];
            const float contrast = std::abs(sharpLine[static_cast<size_t>(ramp.end)] - rampStart);
            const float softStep = softLine[static_cast<size_t>(i) + 1] - softLine[static_cast<size_t>(i)];
            if (contrast >= minimumContrast && (softStep > 0.0f) == (step > 0.0f) && std::abs(softStep) > 0.004f)
            {
                const Ramp softRamp = rampAround(softLine, i);
                widths.sharp.push_back(riseWidth(sharpLine, ramp));
                widths.soft.push_back(riseWidth(softLine, softRamp));
            }
            i = ramp.end;
        }
    };
    for (int y = 0; y < sharp.height; y += 3)
        scan(sharp.row(y), soft.row(y));
    for (int x = 0; x < sharp.width; x += 3)
        scan(sharp.column(x), soft.column(x));
    return widths;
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

// The doubled pictures are the plain ones drawn again at twice the pixels: averaged back down
// they match the plain ones, and their edges are markedly narrower than those of the plain
// pictures scaled up as JUCE would on a high-density display. The median 10-90 % rise widths
// (device pixels) are recorded as test properties.
TEST(Artwork, DoubledImagesKeepTheGeometryWithSharperEdgesThanThePlainOnesScaledUp)
{
    for (int variant = 0; variant < 2; ++variant)
    {
        PlexonLookAndFeel lookAndFeel(variant);
        for (const char* name : imageNames)
        {
            SCOPED_TRACE(testing::Message() << name << " variant " << variant);
            const auto plainImage = lookAndFeel.getImage(name);
            const auto doubledImage = lookAndFeel.getDoubledImage(name);
            ASSERT_EQ(doubledImage.getWidth(), 2 * plainImage.getWidth());
            ASSERT_EQ(doubledImage.getHeight(), 2 * plainImage.getHeight());
            const LuminanceMap plain(plainImage);
            const LuminanceMap doubled(doubledImage);

            // Glyphs snap to whole device pixels, so text in the plain picture sits up to half a
            // window pixel off; the picture as a whole still lines up best in place.
            const double inPlace = meanDifferenceAveragedDown(plain, doubled, 0, 0);
            for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}})
                EXPECT_LT(inPlace, meanDifferenceAveragedDown(plain, doubled, dx, dy)) << dx << "," << dy;

            const auto widths = measureEdges(doubled, LuminanceMap(upscaledAsPainted(plainImage)));
            ASSERT_GE(widths.sharp.size(), 10u);
            const double sharp = median(widths.sharp);
            const double soft = median(widths.soft);
            const std::string key = std::string(name) + "_" + std::to_string(variant);
            testing::Test::RecordProperty(key + "_edges", static_cast<int>(widths.sharp.size()));
            testing::Test::RecordProperty(key + "_doubled_width", juce::String(sharp, 2).toStdString());
            testing::Test::RecordProperty(key + "_upscaled_width", juce::String(soft, 2).toStdString());
            EXPECT_LT(sharp, 0.75 * soft) << sharp << " against " << soft << " pixels";
        }
    }
}
