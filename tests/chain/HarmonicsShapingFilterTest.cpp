/*
 * Tests the harmonics shaping filter, a peaking bell followed by a low-pass on every channel,
 * against cookbook designs. Its measured stereo response must match the product of the two
 * analytic responses, and it must keep the block contract. Its block loop must also match a
 * per-sample direct-form-I reference bit for bit for any split into blocks. Parameters are set by
 * index: bell frequency, bell gain, bell Q, low-pass frequency, low-pass Q.
 */
#include "HarmonicsShapingFilter.h"

#include "FilterResponse.h"
#include "ProcessorContract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using plexon::HarmonicsShapingFilter;

namespace
{
// Rounding over two seconds of two cascaded recursions plus the correlation stays below 1e-9;
// a wrong design is off by far more.
constexpr double toleranceDb = 1e-8;
constexpr double toleranceRadians = 1e-8;
} // namespace

TEST(HarmonicsShapingFilter, EveryChannelGetsTheBellThenTheLowPass)
{
    struct Settings
    {
        double bellHz, bellGainDb, bellQ, lowpassHz, lowpassQ;
    };
    struct Case
    {
        double sampleRate;
        std::optional<Settings> settings; // none: as constructed (flat bell, 20 kHz low-pass)
        double leftHz;
        double rightHz;
    };
    const Case cases[] = {
        {96000.0, std::nullopt, 50.0, 18000.0},
        {88200.0, Settings {2500.0, 7.0, 1.5, 9000.0, 2.0}, 2500.0, 12000.0},
        {44100.0, Settings {300.0, -6.0, 0.7, 5000.0, 0.6}, 600.0, 7000.0},
    };

    for (const Case& c : cases)
    {
        // Each channel is probed at its own frequency, so one measurement covers two points of the
        // response.
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, probes " << c.leftHz << " / " << c.rightHz);
        HarmonicsShapingFilter shaper(2);
        shaper.setSampleRate(c.sampleRate);
        // These defaults are used only for the expected response when a case keeps the constructed
        // settings; they are never sent to the filter, so they must equal its constructed state.
        const Settings s = c.settings.value_or(Settings {1000.0, 0.0, 0.7071, 20000.0, 0.7071});
        if (c.settings)
        {
            const double values[] = {s.bellHz, s.bellGainDb, s.bellQ, s.lowpassHz, s.lowpassQ};
            for (int i = 0; i < 5; ++i)
                shaper.setParameter(i, values[i]);
        }

        // Left is measured at leftHz and right at rightHz, both through the same shaper.
        const auto [left, right] = measureStereoResponse(shaper, c.sampleRate, c.leftHz, c.rightHz);
        // The sections are in series, so the expected complex response is the bell's multiplied by
        // the low-pass's.
        const auto response = [&](double hz) {
            return FilterReference::peaking(hz, s.bellHz, s.bellGainDb, s.bellQ, c.sampleRate)
                   * FilterReference::lowPass(hz, s.lowpassHz, s.lowpassQ, c.sampleRate);
        };
        const auto expectedLeft = response(c.leftHz);
        const auto expectedRight = response(c.rightHz);

        EXPECT_NEAR(toDb(std::abs(left)), toDb(std::abs(expectedLeft)), toleranceDb);
        EXPECT_NEAR(phaseDifference(left, expectedLeft), 0.0, toleranceRadians);
        EXPECT_NEAR(toDb(std::abs(right)), toDb(std::abs(expectedRight)), toleranceDb);
        EXPECT_NEAR(phaseDifference(right, expectedRight), 0.0, toleranceRadians);
    }
}

TEST(HarmonicsShapingFilter, ProcessesAnyBlockWithoutAllocating)
{
    // The same block contract the chain stages keep, at 96 kHz with a 3 dB bell and a 12 kHz
    // low-pass.
    expectBlockContract<HarmonicsShapingFilter>(
        [](HarmonicsShapingFilter& shaper) {
            shaper.setSampleRate(96000.0);
            shaper.setParameter(1, 3.0);
            shaper.setParameter(3, 12000.0);
        },
        2);
}

namespace
{
// A direct-form-I section stepped one sample at a time, with the processor's order of additions
// and its coefficients divided by a0 as a design is normalised, so any change in the block loop's
// arithmetic shows up as a bit.
struct ReferenceSection
{
    // Raw cookbook coefficients; tick divides each one by a0 as it uses it.
    double b0, b1, b2, a0, a1, a2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double tick(double x)
    {
        // The b2 term is added to the grouped b0 and b1 terms, then the feedback terms are
        // subtracted one at a time. Any other grouping can change the last bit.
        const double y = b2 / a0 * x2 + (b0 / a0 * x + b1 / a0 * x1) - a1 / a0 * y1 - a2 / a0 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Cookbook peaking and low-pass designs.
ReferenceSection referenceBell(double hz, double gainDb, double q, double sampleRate)
{
    // A is 10^(gainDb/40), the square root of the linear gain, and w0 = 2π f / fs.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 6.283185307179586 * hz / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double c = std::cos(w0);
    // Field order: b0, b1, b2, a0, a1, a2.
    return {1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A};
}

ReferenceSection referenceLowpass(double hz, double q, double sampleRate)
{
    const double w0 = 6.283185307179586 * hz / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double c = std::cos(w0);
    // Unity gain at DC: b0 + b1 + b2 = 2(1 − c), which equals a0 + a1 + a2 = 2(1 − c).
    return {0.5 * (1.0 - c), 1.0 - c, 0.5 * (1.0 - c), 1.0 + alpha, -2.0 * c, 1.0 - alpha};
}
} // namespace

TEST(HarmonicsShapingFilter, MatchesPlainPerSampleSectionsBitForBit)
{
    const double sampleRate = 44100.0;
    const double values[] = {1800.0, -6.5, 1.4, 9000.0, 0.8};
    for (int numChannels : {1, 2})
    {
        SCOPED_TRACE(numChannels);
        HarmonicsShapingFilter shaper(numChannels);
        shaper.setSampleRate(sampleRate);
        for (int i = 0; i < 5; ++i)
            shaper.setParameter(i, values[i]);

        const int frames = 5000;
        StereoBuffer buffer(frames, numChannels);
        buffer[0] = makeSine(1500.0, sampleRate, frames, 0.8, 0.2);
        if (numChannels == 2)
            buffer[1] = makeSine(11000.0, sampleRate, frames, 0.3, -0.9);
        StereoBuffer expected = buffer;

        for (int c = 0; c < numChannels; ++c)
        {
            // New sections for each channel, so each channel's reference starts from zero state.
            ReferenceSection bell = referenceBell(values[0], values[1], values[2], sampleRate);
            ReferenceSection lowpass = referenceLowpass(values[3], values[4], sampleRate);
            for (double& x : expected[c])
                x = lowpass.tick(bell.tick(x));
        }

        // The lengths sum to 5000 and include an empty block and lengths on both sides of 1024, so
        // the filter state must carry across any split.
        const int blocks[] = {0, 1, 1023, 1024, 1025, 7, 1920};
        int start = 0;
        for (int length : blocks)
        {
            // Mono passes nullptr as the second channel pointer.
            double* pointers[2] = {buffer[0].data() + start, numChannels == 2 ? buffer[1].data() + start : nullptr};
            shaper.process(pointers, length);
            start += length;
        }
        // Checks that the block table covers the buffer exactly.
        ASSERT_EQ(start, frames);
        for (int c = 0; c < numChannels; ++c)
            EXPECT_EQ(buffer[c], expected[c]) << "channel " << c;
    }
}
