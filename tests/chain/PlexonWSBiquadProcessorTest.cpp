/*
 * Tests a processor that applies, on every channel, a peaking bell followed by a second-order
 * low-pass. Parameters 0 to 4 are bell frequency, bell gain in dB, bell Q, low-pass frequency and
 * low-pass Q. Measured responses are compared with the product of the two reference responses,
 * both for the constructed state and for two explicit settings. A second test checks any block
 * length without allocation.
 */
#include "PlexonWSBiquadProcessor.h"

#include "FilterResponse.h"
#include "ProcessorContract.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// Rounding over two seconds of two cascaded recursions plus the correlation stays below 1e-9;
// a wrong design is off by far more.
constexpr double toleranceDb = 1e-8;
constexpr double toleranceRadians = 1e-8;
} // namespace

TEST(PlexonWSBiquadProcessor, EveryChannelGetsTheBellThenTheLowPass)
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
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, probes " << c.leftHz << " / " << c.rightHz);
        PlexonWSBiquadProcessor shaper(2);
        shaper.setSampleRate(c.sampleRate);
        // When a case has no settings, these values stand for the constructed state, so they must
        // match the constructor's defaults for the expected response to hold.
        const Settings s = c.settings.value_or(Settings {1000.0, 0.0, 0.7071, 20000.0, 0.7071});
        if (c.settings)
        {
            const double values[] = {s.bellHz, s.bellGainDb, s.bellQ, s.lowpassHz, s.lowpassQ};
            for (int i = 0; i < 5; ++i)
                shaper.setParameter(i, values[i]);
        }

        const auto [left, right] = measureStereoResponse(shaper, c.sampleRate, c.leftHz, c.rightHz);
        const auto response = [&](double hz) {
            // The bell and the low-pass are in series, so their complex responses multiply; both
            // channels use the same chain.
            return FilterReference::peaking(hz, s.bellHz, s.bellGainDb, s.bellQ, c.sampleRate)
                   * FilterReference::lowPass(hz, s.lowpassHz, s.lowpassQ, c.sampleRate);
        };
        const auto expectedLeft = response(c.leftHz);
        const auto expectedRight = response(c.rightHz);

        // Magnitude and phase are checked separately so either kind of error shows on its own.
        EXPECT_NEAR(toDb(std::abs(left)), toDb(std::abs(expectedLeft)), toleranceDb);
        EXPECT_NEAR(phaseDifference(left, expectedLeft), 0.0, toleranceRadians);
        EXPECT_NEAR(toDb(std::abs(right)), toDb(std::abs(expectedRight)), toleranceDb);
        EXPECT_NEAR(phaseDifference(right, expectedRight), 0.0, toleranceRadians);
    }
}

TEST(PlexonWSBiquadProcessor, ProcessesAnyBlockWithoutAllocating)
{
    expectBlockContract<PlexonWSBiquadProcessor>(
        [](PlexonWSBiquadProcessor& shaper) {
            shaper.setSampleRate(96000.0);
            // Parameter 1 is the bell gain and parameter 3 the low-pass frequency, per the index
            // order above.
            shaper.setParameter(1, 3.0);
            shaper.setParameter(3, 12000.0);
        },
        2);
}
