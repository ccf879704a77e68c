/*
 * Tests a true-peak de-expander that lifts material below a threshold. Without parameter changes
 * it must act as a pure delay equal to its reported latency: 10 samples at 96 kHz and 17 at 48
 * kHz. A static-curve test checks the lift for levels around the threshold, with and without a
 * knee. A third test requires a ratio of 1 to leave the signal unchanged apart from the delay.
 */
#include "TestSignals.h"
#include "TruePeakDeExpander.h"

#include <gtest/gtest.h>

#include <cmath>

using plexon::TruePeakDeExpander;

namespace
{

TEST(TruePeakDeExpander, ConstructedStateDelaysByTheTruePeakLatency)
{
    for (const auto& [sampleRate, latency] : {std::pair {96000.0, 10}, std::pair {48000.0, 17}})
    {
        TruePeakDeExpander deExpander(2);
        deExpander.setSampleRate(sampleRate);
        ASSERT_EQ(deExpander.getLatency(), latency);
        StereoBuffer buffer(100);
        buffer[0][0] = 0.5;
        buffer[1][4] = -0.125;
        deExpander.process(buffer.get(), 100);
        for (int n = 0; n < 100; ++n)
        {
            // Exact equality: the constructed state only delays each channel.
            EXPECT_EQ(buffer[0][static_cast<size_t>(n)], n == latency ? 0.5 : 0.0) << n;
            EXPECT_EQ(buffer[1][static_cast<size_t>(n)], n == latency + 4 ? -0.125 : 0.0) << n;
        }
    }
}

// Without a sample rate the smoothing detector is not computed, so the static curve shows.
TEST(TruePeakDeExpander, StaticCurveLiftsQuietMaterialOnly)
{
    const struct
    {
        double knee, inputDb, expectedGainDb;
    } cases[] = {{0, -30, 6.0}, {0, -23, 3.0}, {0, -15, 0.0}, {10, -20, 1.25}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.inputDb);
        TruePeakDeExpander deExpander(2);
        deExpander.setParameter(TruePeakDeExpander::Parameter::threshold, -20.0);
        deExpander.setParameter(TruePeakDeExpander::Parameter::ratio, 0.5);
        deExpander.setParameter(TruePeakDeExpander::Parameter::kneeWidth, c.knee);
        deExpander.setParameter(TruePeakDeExpander::Parameter::range, 6.0);
        const double level = std::pow(10.0, c.inputDb / 20.0);
        StereoBuffer buffer(200);
        std::fill(buffer[0].begin(), buffer[0].end(), level);
        deExpander.process(buffer.get(), 200);
        // The true peak of a constant reads up to about 0.001 dB above it (interpolation ripple).
        EXPECT_NEAR(20.0 * std::log10(buffer[0][150] / level), c.expectedGainDb, 2e-3);
    }
}

TEST(TruePeakDeExpander, RatioOneIsNeutralOnceTheDetectorRuns)
{
    TruePeakDeExpander deExpander(2);
    deExpander.setSampleRate(48000.0);
    deExpander.setParameter(TruePeakDeExpander::Parameter::threshold, -10.0);
    deExpander.setParameter(TruePeakDeExpander::Parameter::ratio, 1.0);
    deExpander.setParameter(TruePeakDeExpander::Parameter::range, 20.0);
    StereoBuffer buffer(1024);
    buffer[0] = makeSine(440.0, 48000.0, 1024, 0.8);
    const auto input = buffer.data;
    deExpander.process(buffer.get(), 1024);
    // From sample 17 on, the output must equal the input delayed by 17 exactly, so ratio 1 applies
    // no gain at all.
    for (int n = 17; n < 1024; ++n)
        ASSERT_EQ(buffer[0][static_cast<size_t>(n)], input[0][static_cast<size_t>(n - 17)]) << n;
}

} // namespace
