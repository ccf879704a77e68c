/*
 * Tests a two-band equaliser whose six parameters are, in index order, frequency, gain in dB and Q
 * of band 1 and then of band 2. In stereo, channel 0 is expected to carry band 1 alone and channel
 * 1 band 1 followed by band 2. The first test compares measured responses with
 * `FilterReference::peaking`. The second checks that band 2 alone lifts only channel 1. The others
 * check any block length without allocation, and exact agreement with a plain per-sample
 * direct-form-I cascade.
 */
#include "MidSideShapingEq.h"

#include "FilterResponse.h"
#include "ProcessorContract.h"

#include <gtest/gtest.h>

#include <cmath>

using plexon::MidSideShapingEq;

namespace
{
// Rounding over two seconds of two cascaded recursions plus the correlation stays below 1e-9;
// a wrong design or a band on the wrong channel is off by far more.
constexpr double toleranceDb = 1e-8;
constexpr double toleranceRadians = 1e-8;

struct Band
{
    double hz;
    double gainDb;
    double q;
};
} // namespace

TEST(MidSideShapingEq, EvenChannelsGetBandOneAndOddChannelsBothBands)
{
    struct Case
    {
        double sampleRate;
        Band band1;
        Band band2;
        double leftHz;
        double rightHz;
    };
    const Case cases[] = {
        {88200.0, {3000.0, -3.0, 1.2}, {8000.0, 4.0, 0.5}, 2500.0, 9000.0},
        {44100.0, {80.0, 10.0, 3.0}, {12000.0, -8.0, 5.0}, 80.0, 12000.0},
        {48000.0, {400.0, -20.0, 0.1}, {20000.0, 20.0, 10.0}, 150.0, 19000.0},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, probes " << c.leftHz << " / " << c.rightHz);
        MidSideShapingEq eq(2);
        eq.setSampleRate(c.sampleRate);
        // Ordered to match setParameter indices 0 to 5, so the loop below sets both bands in one
        // pass.
        const double values[] = {c.band1.hz, c.band1.gainDb, c.band1.q, c.band2.hz, c.band2.gainDb, c.band2.q};
        for (int i = 0; i < 6; ++i)
            eq.setParameter(i, values[i]);

        // Channel 0 is probed at leftHz and channel 1 at rightHz; each result is one complex
        // response per channel.
        const auto [left, right] = measureStereoResponse(eq, c.sampleRate, c.leftHz, c.rightHz);
        const auto bandResponse = [&](const Band& b, double hz) {
            return FilterReference::peaking(hz, b.hz, b.gainDb, b.q, c.sampleRate);
        };
        const auto expectedLeft = bandResponse(c.band1, c.leftHz);
        // Cascaded sections multiply their complex responses, so channel 1 expects the product of
        // both bands taken at the same probe frequency.
        const auto expectedRight = bandResponse(c.band1, c.rightHz) * bandResponse(c.band2, c.rightHz);

        // Magnitude and phase are checked apart, so a gain error and a delay or sign error each
        // fail on their own line.
        EXPECT_NEAR(toDb(std::abs(left)), toDb(std::abs(expectedLeft)), toleranceDb);
        EXPECT_NEAR(phaseDifference(left, expectedLeft), 0.0, toleranceRadians);
        EXPECT_NEAR(toDb(std::abs(right)), toDb(std::abs(expectedRight)), toleranceDb);
        EXPECT_NEAR(phaseDifference(right, expectedRight), 0.0, toleranceRadians);
    }
}

TEST(MidSideShapingEq, SixDbBandTwoBoostsOnlyTheSideAtItsCentre)
{
    // Band 1 stays flat as constructed; the mid passes, the side rises by exactly the band gain.
    MidSideShapingEq eq(2);
    eq.setSampleRate(96000.0);
    eq.setParameter(3, 1000.0);
    // Band 2's Q is left as constructed; at the centre frequency a peaking section's gain equals
    // its band gain whatever the Q, so exactly 6 dB is expected.
    eq.setParameter(4, 6.0);
    const auto [mid, side] = measureStereoResponse(eq, 96000.0, 1000.0, 1000.0);
    EXPECT_NEAR(toDb(std::abs(mid)), 0.0, toleranceDb);
    EXPECT_NEAR(toDb(std::abs(side)), 6.0, toleranceDb);
}

TEST(MidSideShapingEq, ProcessesAnyBlockWithoutAllocating)
{
    // The lambda configures each instance the contract builds; the trailing 2 is passed as the
    // channel count, as in the constructors above.
    expectBlockContract<MidSideShapingEq>(
        [](MidSideShapingEq& eq) {
            eq.setSampleRate(88200.0);
            eq.setParameter(1, -4.0);
            eq.setParameter(3, 6000.0);
            eq.setParameter(4, 5.0);
        },
        2);
}

namespace
{
// The cookbook peaking design and a direct-form-I section stepped one sample at a time, with the
// processor's order of additions, so any change in the block loop's arithmetic shows up as a bit.
struct ReferencePeakingSection
{
    // Coefficients after the constructor divides them by a0; a0 itself keeps its raw value and
    // tick never reads it.
    double b0, b1, b2, a0, a1, a2;
    // Two past inputs and two past outputs, zero at the start, matching a freshly set-up
    // processor.
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    ReferencePeakingSection(double hz, double gainDb, double q, double sampleRate)
    {
        // A carries half the dB gain in amplitude terms: 7.5 dB gives A = 10^0.1875 ≈ 1.54.
        const double A = std::pow(10.0, gainDb / 40.0);
        // Normalised angular frequency: 250 Hz at 48 kHz gives w0 ≈ 0.0327 rad.
        const double w0 = 6.283185307179586 * hz / sampleRate;
        const double alpha = std::sin(w0) / (2.0 * q);
        b0 = 1.0 + alpha * A;
        b1 = -2.0 * std::cos(w0);
        b2 = 1.0 - alpha * A;
        a0 = 1.0 + alpha / A;
        a1 = -2.0 * std::cos(w0);
        a2 = 1.0 - alpha / A;
        // Divided through by a0 once, as a design is normalised.
        for (double* k : {&b0, &b1, &b2, &a1, &a2})
            *k /= a0;
    }
    double tick(double x)
    {
        // The grouping of the sums is kept as written; regrouping changes rounding and makes the
        // exact comparison at the end fail.
        const double y = b2 * x2 + (b0 * x + b1 * x1) - a1 * y1 - a2 * y2;
        // History shifts only after y is computed, because y needs the old x1, x2, y1 and y2.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace

TEST(MidSideShapingEq, MatchesPlainPerSampleSectionsBitForBit)
{
    const double sampleRate = 48000.0;
    const double values[] = {250.0, 7.5, 0.9, 6500.0, -5.0, 2.2};
    // With one channel only channel 0 exists, and the channel 1 pointer passed to process is null.
    for (int numChannels : {1, 2})
    {
        SCOPED_TRACE(numChannels);
        MidSideShapingEq eq(numChannels);
        eq.setSampleRate(sampleRate);
        for (int i = 0; i < 6; ++i)
            eq.setParameter(i, values[i]);

        const int frames = 5000;
        StereoBuffer buffer(frames, numChannels);
        buffer[0] = makeSine(90.0, sampleRate, frames, 0.8, 0.2);
        if (numChannels == 2)
            buffer[1] = makeSine(7000.0, sampleRate, frames, 0.3, -0.9);
        StereoBuffer expected = buffer;

        ReferencePeakingSection left(values[0], values[1], values[2], sampleRate);
        // Copied before left has ticked, so right1 has band 1's coefficients with a fresh zero
        // state.
        ReferencePeakingSection right1 = left;
        ReferencePeakingSection right2(values[3], values[4], values[5], sampleRate);
        for (double& x : expected[0])
            x = left.tick(x);
        if (numChannels == 2)
            for (double& x : expected[1])
                x = right2.tick(right1.tick(x));

        // The lengths sum to 0 + 1 + 1023 + 1024 + 1025 + 7 + 1920 = 5000, the frame count, which
        // the assertion below checks; they include an empty block and one-frame block.
        const int blocks[] = {0, 1, 1023, 1024, 1025, 7, 1920};
        int start = 0;
        for (int length : blocks)
        {
            // Each call starts where the last one ended, so filter state must carry across calls
            // to match the reference.
            double* pointers[2] = {buffer[0].data() + start, numChannels == 2 ? buffer[1].data() + start : nullptr};
            eq.process(pointers, length);
            start += length;
        }
        ASSERT_EQ(start, frames);
        for (int c = 0; c < numChannels; ++c)
            EXPECT_EQ(buffer[c], expected[c]) << "channel " << c;
    }
}
