/*
 * Runs the same checks as the mid-side shaping equaliser test on a second two-band processor. The
 * six parameters are frequency, gain in dB and Q for band 1 and then band 2. Channel 0 is expected
 * to carry band 1 alone and channel 1 both bands in series. Separate tests show that band 2 alone
 * lifts only channel 1 and that any block length runs without allocating.
 */
#include "PlexonBiquadProcessor.h"

#include "FilterResponse.h"
#include "ProcessorContract.h"

#include <gtest/gtest.h>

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

TEST(PlexonBiquadProcessor, EvenChannelsGetBandOneAndOddChannelsBothBands)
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
        PlexonBiquadProcessor eq(2);
        eq.setSampleRate(c.sampleRate);
        // Indices 0 to 5 take band 1's frequency, gain and Q, then band 2's.
        const double values[] = {c.band1.hz, c.band1.gainDb, c.band1.q, c.band2.hz, c.band2.gainDb, c.band2.q};
        for (int i = 0; i < 6; ++i)
            eq.setParameter(i, values[i]);

        const auto [left, right] = measureStereoResponse(eq, c.sampleRate, c.leftHz, c.rightHz);
        const auto bandResponse = [&](const Band& b, double hz) {
            return FilterReference::peaking(hz, b.hz, b.gainDb, b.q, c.sampleRate);
        };
        const auto expectedLeft = bandResponse(c.band1, c.leftHz);
        // The two sections are in series on channel 1, so their complex responses multiply.
        const auto expectedRight = bandResponse(c.band1, c.rightHz) * bandResponse(c.band2, c.rightHz);

        // Magnitude in dB and phase are checked separately, so each kind of error is reported on
        // its own.
        EXPECT_NEAR(toDb(std::abs(left)), toDb(std::abs(expectedLeft)), toleranceDb);
        EXPECT_NEAR(phaseDifference(left, expectedLeft), 0.0, toleranceRadians);
        EXPECT_NEAR(toDb(std::abs(right)), toDb(std::abs(expectedRight)), toleranceDb);
        EXPECT_NEAR(phaseDifference(right, expectedRight), 0.0, toleranceRadians);
    }
}

TEST(PlexonBiquadProcessor, SixDbBandTwoBoostsOnlyTheSideAtItsCentre)
{
    // Band 1 stays flat as constructed; the mid passes, the side rises by exactly the band gain.
    PlexonBiquadProcessor eq(2);
    eq.setSampleRate(96000.0);
    eq.setParameter(3, 1000.0);
    // Band 2's Q stays as constructed; a peaking section reaches exactly its band gain at its
    // centre for any Q.
    eq.setParameter(4, 6.0);
    const auto [mid, side] = measureStereoResponse(eq, 96000.0, 1000.0, 1000.0);
    EXPECT_NEAR(toDb(std::abs(mid)), 0.0, toleranceDb);
    EXPECT_NEAR(toDb(std::abs(side)), 6.0, toleranceDb);
}

TEST(PlexonBiquadProcessor, ProcessesAnyBlockWithoutAllocating)
{
    expectBlockContract<PlexonBiquadProcessor>(
        [](PlexonBiquadProcessor& eq) {
            eq.setSampleRate(88200.0);
            eq.setParameter(1, -4.0);
            eq.setParameter(3, 6000.0);
            eq.setParameter(4, 5.0);
        },
        2);
}
