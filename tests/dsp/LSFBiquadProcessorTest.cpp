/*
 * Checks a low-shelf biquad against a bilinear low-shelf reference, comparing the magnitude in dB
 * and the phase at two frequencies per case, one measured on each channel of a stereo run. The
 * cases vary sample rate, shelf frequency, gain from -20 to 20 dB, and Q.
 */
#include "LSFBiquadProcessor.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <optional>

using plexon::LSFBiquadProcessor;

namespace
{
// Rounding over two seconds of recursion plus the correlation stays below 1e-9; a wrong design
// is off by far more (a Q of 1/sqrt(2) instead of 0.7071 already shows as 2e-5).
constexpr double toleranceDb = 1e-8;
// The same bound, in radians, on the phase difference from the reference.
constexpr double toleranceRadians = 1e-8;
} // namespace

TEST(LSFBiquadProcessor, MatchesTheBilinearLowShelfPrototype)
{
    struct Case
    {
        double sampleRate;
        double shelfHz;
        double gainDb;
        // When empty, Q is never set, so the processor's default Q must equal the reference's
        // 0.7071.
        std::optional<double> q; // none: the constructed 0.7071
        double leftHz;
        double rightHz;
    };
    const Case cases[] = {
        {44100.0, 100.0, 6.0, std::nullopt, 30.0, 10000.0},
        {44100.0, 1000.0, 0.0, 0.7071, 700.0, 1400.0}, // 0 dB: identity
        {48000.0, 1000.0, -12.0, std::nullopt, 1000.0, 300.0},
        {96000.0, 250.0, 20.0, 2.0, 180.0, 400.0},
        {96000.0, 20000.0, -20.0, 0.3, 1000.0, 30000.0},
        {88200.0, 60.0, 3.5, 0.9, 20.0, 60.0},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, shelf " << c.shelfHz << " Hz " << c.gainDb << " dB");
        LSFBiquadProcessor shelf(2);
        shelf.setParameter(plexon::BiquadProcessor::Parameter::gain, c.gainDb);
        if (c.q)
            shelf.setParameter(plexon::BiquadProcessor::Parameter::q, *c.q);
        shelf.setSampleRate(c.sampleRate);
        // The frequency is set after the sample rate, so the design must follow the rate it was
        // given.
        shelf.setParameter(plexon::BiquadProcessor::Parameter::frequency, c.shelfHz);

        // Left carries the response at leftHz, right the response at rightHz.
        const auto [left, right] = measureStereoResponse(shelf, c.sampleRate, c.leftHz, c.rightHz);
        const double q = c.q.value_or(0.7071);
        const auto expectedLeft = FilterReference::lowShelf(c.leftHz, c.shelfHz, c.gainDb, q, c.sampleRate);
        const auto expectedRight = FilterReference::lowShelf(c.rightHz, c.shelfHz, c.gainDb, q, c.sampleRate);

        EXPECT_NEAR(toDb(std::abs(left)), toDb(std::abs(expectedLeft)), toleranceDb);
        EXPECT_NEAR(phaseDifference(left, expectedLeft), 0.0, toleranceRadians);
        EXPECT_NEAR(toDb(std::abs(right)), toDb(std::abs(expectedRight)), toleranceDb);
        EXPECT_NEAR(phaseDifference(right, expectedRight), 0.0, toleranceRadians);
    }
}
