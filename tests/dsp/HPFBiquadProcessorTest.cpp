#include "HPFBiquadProcessor.h"

#include "FilterResponse.h"

#include <gtest/gtest.h>

#include <optional>

using plexon::HPFBiquadProcessor;

namespace
{
// Rounding over two seconds of recursion plus the correlation stays below 1e-9; a wrong design
// is off by far more (a Q of 1/sqrt(2) instead of 0.7071 already shows as 2e-5).
constexpr double toleranceDb = 1e-8;
constexpr double toleranceRadians = 1e-8;
} // namespace

TEST(HPFBiquadProcessor, MatchesTheBilinearHighPassPrototype)
{
    struct Case
    {
        double sampleRate;
        double cornerHz;
        std::optional<double> q; // none: the constructed 0.7071
        double leftHz;
        double rightHz;
    };
    const Case cases[] = {
        {44100.0, 1000.0, std::nullopt, 500.0, 2000.0},
        {44100.0, 33.0, 0.7071, 20.0, 100.0},
        {48000.0, 1000.0, 0.5, 1000.0, 20000.0},
        {96000.0, 5000.0, 2.5, 4000.0, 15000.0},
        {96000.0, 20.0, 0.5, 10.0, 1000.0},
        {88200.0, 150.0, 8.0, 150.0, 147.0},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, corner " << c.cornerHz);
        HPFBiquadProcessor hpf(2);
        // A design set before the rate is computed in prepare; later writes recompute at once.
        hpf.setParameter(plexon::BiquadProcessor::Parameter::frequency, 3.0 * c.cornerHz);
        if (c.q)
            hpf.setParameter(plexon::BiquadProcessor::Parameter::q, *c.q);
        hpf.setSampleRate(c.sampleRate);
        hpf.setParameter(plexon::BiquadProcessor::Parameter::frequency, c.cornerHz);
        hpf.setParameter(plexon::BiquadProcessor::Parameter::gain, 12.0); // the high-pass ignores the gain

        const auto [left, right] = measureStereoResponse(hpf, c.sampleRate, c.leftHz, c.rightHz);
        const double q = c.q.value_or(0.7071);
        const auto expectedLeft = FilterReference::highPass(c.leftHz, c.cornerHz, q, c.sampleRate);
        const auto expectedRight = FilterReference::highPass(c.rightHz, c.cornerHz, q, c.sampleRate);

        EXPECT_NEAR(toDb(std::abs(left)), toDb(std::abs(expectedLeft)), toleranceDb);
        EXPECT_NEAR(phaseDifference(left, expectedLeft), 0.0, toleranceRadians);
        EXPECT_NEAR(toDb(std::abs(right)), toDb(std::abs(expectedRight)), toleranceDb);
        EXPECT_NEAR(phaseDifference(right, expectedRight), 0.0, toleranceRadians);
    }
}
