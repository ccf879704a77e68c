/*
 * Tests the dynamics processor's static gain curve and its look-ahead and sidechain-filter
 * latency. It also tests the per-block, per-channel extreme gain change sent to gain-change
 * listeners and the activity rate sent to activity listeners. Listeners write into ValueLink
 * targets, which are read back per channel after process. Channel 1 is mostly left silent, as a
 * control that must read zero.
 */
#include "DynamicsProcessor.h"
#include "ErrorText.h"
#include "StubProcessor.h"
#include "TestSignals.h"
#include "ValueLink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using plexon::DynamicsProcessor;

namespace
{

double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

struct CurveCase
{
    const char* description;
    // One point of the static curve; threshold, knee, range, input level and expected gain change
    // are all in dB.
    double ratio, threshold, knee, range, inputDb, expectedGainDb;
};

// Without a sample rate the detector is not yet computed, so the static curve shows unsmoothed.
TEST(DynamicsProcessor, StaticCurveFollowsRatioKneeAndRange)
{
    // Worked values: at ratio 4, an input 10 dB over the threshold keeps 2.5 dB, so the gain is
    // −7.5. In the knee's middle, (1/2 − 1) × 5² / (2 × 10) = −0.625. −26 dB lies below the knee's
    // lower edge at −25 dB. Ratio 100 removes the full 15 dB overshoot, but range caps it at −3,
    // and 5 dB over the threshold gives −5. Ratio 0.5 would add 10 dB above the threshold, capped
    // at range 6.
    const CurveCase cases[] = {
        {"compression above threshold", 4, -20, 0, 100, -10, -7.5},
        {"below threshold", 4, -20, 0, 100, -30, 0.0},
        {"middle of the knee", 2, -20, 10, 100, -20, -0.625},
        {"below the knee", 2, -20, 10, 100, -26, 0.0},
        {"range bounds compression", 100, -20, 0, 3, -5, -3.0},
        {"ratio 100 counts as infinite", 100, -20, 0, 100, -15, -5.0},
        {"expansion bounded by range", 0.5, -20, 0, 6, -10, 6.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.description);
        DynamicsProcessor dynamics(2);
        dynamics.setParameter(DynamicsProcessor::Parameter::threshold, c.threshold);
        dynamics.setParameter(DynamicsProcessor::Parameter::ratio, c.ratio);
        dynamics.setParameter(DynamicsProcessor::Parameter::kneeWidth, c.knee);
        dynamics.setParameter(DynamicsProcessor::Parameter::range, c.range);
        StereoBuffer buffer(4);
        const double level = dbToGain(c.inputDb);
        // The alternating sign keeps the magnitude constant, so sample 3 can be compared with the
        // input level.
        buffer[0] = {level, -level, level, -level};
        buffer[1] = {0.0, 0.0, 0.0, 0.0};
        dynamics.process(buffer.get(), 4);
        EXPECT_NEAR(20.0 * std::log10(std::abs(buffer[0][3]) / level), c.expectedGainDb, 1e-9);
        // A silent channel stays exactly zero whatever gain is applied.
        EXPECT_EQ(buffer[1][3], 0.0);
    }
}

TEST(DynamicsProcessor, LookaheadIsEvenAndAnImpulseLeavesUnalteredAtTheLatency)
{
    const struct
    {
        double sampleRate;
        double lookahead;
        int expected;
    } cases[] = {{96000, 0.0008, 76}, {44100, 0.0008, 36}, {48000, 0.0001, 4}, {48000, 0.0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        DynamicsProcessor dynamics(2);
        dynamics.setSampleRate(c.sampleRate);
        dynamics.setParameter(DynamicsProcessor::Parameter::lookahead, c.lookahead);
        ASSERT_EQ(dynamics.getLatency(), c.expected);

        StereoBuffer buffer(200);
        buffer[0][0] = 0.5;
        buffer[1][3] = -0.25;
        dynamics.process(buffer.get(), 200);
        for (int i = 0; i < 200; ++i)
        {
            // Each impulse comes out unscaled, shifted by the latency; the right channel's impulse
            // at 3 lands 3 samples after the left one's.
            EXPECT_EQ(buffer[0][static_cast<size_t>(i)], i == c.expected ? 0.5 : 0.0) << i;
            EXPECT_EQ(buffer[1][static_cast<size_t>(i)], i == c.expected + 3 ? -0.25 : 0.0) << i;
        }
    }
}

TEST(DynamicsProcessor, SidechainFilterLatencyDelaysTheAudioPathToo)
{
    StubProcessor filter(2, 10);
    DynamicsProcessor dynamics(2);
    dynamics.setSidechainFilter(&filter);
    dynamics.setSampleRate(48000.0);
    dynamics.setParameter(DynamicsProcessor::Parameter::lookahead, 0.0001);
    // 10 samples of filter latency plus 4 of look-ahead (4.8 rounded to even).
    EXPECT_EQ(dynamics.getLatency(), 14);
    // The sidechain filter is given the processor's sample rate.
    EXPECT_EQ(filter.getSampleRate(), 48000.0);
    EXPECT_TRUE(dynamics.isAtRest());

    StereoBuffer buffer(64);
    buffer[0][0] = 1.0;
    dynamics.process(buffer.get(), 64);
    EXPECT_EQ(buffer[0][14], 1.0);
    EXPECT_FALSE(dynamics.isAtRest());

    StubProcessor mono(1);
    // A one-channel filter on a two-channel processor is refused with an exception.
    EXPECT_ANY_THROW(dynamics.setSidechainFilter(&mono));
}

TEST(DynamicsProcessor, ReportsTheBlocksExtremeGainChange)
{
    DynamicsProcessor compressor(2);
    plexon::ValueLink<double> extremes(2);
    compressor.addGainChangeListener(plexon::ValueListener::forTarget(extremes));
    compressor.setParameter(DynamicsProcessor::Parameter::threshold, -20);
    compressor.setParameter(DynamicsProcessor::Parameter::ratio, 4);
    compressor.setParameter(DynamicsProcessor::Parameter::range, 100);

    StereoBuffer buffer(3);
    buffer[0] = {dbToGain(-10), dbToGain(-30), dbToGain(-14)};
    compressor.process(buffer.get(), 3);
    // The three samples give gain changes of −7.5, 0 and −4.5 dB, and the compressor reports the
    // most negative, −7.5.
    EXPECT_NEAR(extremes.getValue(0), -7.5, 1e-9);
    EXPECT_EQ(extremes.getValue(1), 0.0) << "silence changes nothing";

    // A zero-length block reports its search's starting value: the largest double for the
    // compressor's minimum, and its negation for the expander's maximum.
    compressor.process(buffer.get(), 0);
    EXPECT_EQ(extremes.getValue(0), std::numeric_limits<double>::max());

    DynamicsProcessor expander(2);
    expander.addGainChangeListener(plexon::ValueListener::forTarget(extremes));
    expander.setParameter(DynamicsProcessor::Parameter::ratio, 0.5);
    expander.process(buffer.get(), 0);
    EXPECT_EQ(extremes.getValue(0), -std::numeric_limits<double>::max());
}

// Without an activity listener the block's extreme comes from a separate scan; it must report
// what the activity count's own scan in order reports, for compressor and expander, on blocks of
// every length around the scan's stride, with the extreme anywhere in the block.
TEST(DynamicsProcessor, ExtremeGainChangeIsTheSameWithOrWithoutActivityCounting)
{
    for (const double ratio : {4.0, 0.5})
    {
        SCOPED_TRACE(ratio);
        DynamicsProcessor counting(2), plain(2);
        plexon::ValueLink<double> countedExtremes(2), plainExtremes(2), activity(2);
        counting.addActivityListener(plexon::ValueListener::forTarget(activity));
        counting.addGainChangeListener(plexon::ValueListener::forTarget(countedExtremes));
        plain.addGainChangeListener(plexon::ValueListener::forTarget(plainExtremes));
        for (DynamicsProcessor* d : {&counting, &plain})
        {
            d->setSampleRate(48000.0);
            d->setParameter(DynamicsProcessor::Parameter::threshold, -20);
            d->setParameter(DynamicsProcessor::Parameter::ratio, ratio);
            d->setParameter(DynamicsProcessor::Parameter::range, 100);
        }
        // The lengths sit on both sides of 8 and 16 and reach 1024, so blocks end at many offsets.
        const int lengths[] = {1, 7, 8, 9, 15, 16, 17, 1000, 1024};
        // The seed advances per channel and per block, so every block gets new noise, identical in
        // a and b.
        unsigned seed = 3;
        for (const int n : lengths)
        {
            SCOPED_TRACE(n);
            StereoBuffer a(n), b(n);
            for (int c = 0; c < 2; ++c)
                a[c] = b[c] = makeNoise(seed++, n, ratio > 1.0 ? 0.3 : 0.03); // above or below the threshold
            // Both processors keep their state between lengths, so each block continues the
            // previous one.
            counting.process(a.get(), n);
            plain.process(b.get(), n);
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(plainExtremes.getValue(c), countedExtremes.getValue(c)) << "channel " << c;
        }
    }
}

TEST(DynamicsProcessor, ActivityRateSettlesNearEighteenPerSecondAndStaysZeroBelowThreshold)
{
    for (double inputDb : {-10.0, -18.0})
    {
        SCOPED_TRACE(inputDb);
        DynamicsProcessor dynamics(2);
        plexon::ValueLink<double> rate(2);
        dynamics.addActivityListener(plexon::ValueListener::forTarget(rate));
        dynamics.setSampleRate(48000.0);
        dynamics.setParameter(DynamicsProcessor::Parameter::threshold, -20);
        dynamics.setParameter(DynamicsProcessor::Parameter::ratio, 4);
        dynamics.setParameter(DynamicsProcessor::Parameter::range, 100);
        dynamics.setParameter(DynamicsProcessor::Parameter::attack, 0.001);

        StereoBuffer buffer(1000);
        // 240 blocks of 1000 samples make five seconds at 48 kHz, long enough for the rate to
        // settle.
        for (int block = 0; block < 48 * 5; ++block)
        {
            std::fill(buffer[0].begin(), buffer[0].end(), dbToGain(inputDb));
            dynamics.process(buffer.get(), 1000);
        }
        // -10 dB: a steady -7.5 dB gain change, one event per 2666-sample hold = 18.0 per second.
        // -18 dB: -1.5 dB, below the 2.30769 dB activity threshold.
        EXPECT_NEAR(rate.getValue(0), inputDb == -10.0 ? 18.0 : 0.0, 0.5);
        // The silent channel reports no activity.
        EXPECT_EQ(rate.getValue(1), 0.0);
    }
}

} // namespace
