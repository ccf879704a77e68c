/*
 * Tests a true-peak soft clipper. Until a threshold is set it must pass audio and its output gain
 * untouched, with zero latency and zero reported reduction. Once set, small signals get a fixed
 * gain after 21 samples of latency. A square wave settles on a ceiling that depends on the sample
 * rate and scales with the output gain. The gain-reduction listener reports the last sample's
 * reduction for each channel.
 */
#include "TestSignals.h"
#include "TruePeakSoftClipper.h"
#include "ValueLink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using plexon::TruePeakSoftClipper;

namespace
{
constexpr double smallSignalGain = 1.0023744672545444; // 2 * 10^(-6/20)
// The 4x interpolation filter reads a constant up to about 1e-4 above its level.
constexpr double truePeakRippleOfConstant = 1e-3;

TEST(TruePeakSoftClipper, InactiveStagePassesEverythingIncludingTheOutputGain)
{
    TruePeakSoftClipper clipper(2);
    clipper.setSampleRate(48000.0);
    clipper.setParameter(TruePeakSoftClipper::Parameter::outputGain, 6.0);
    plexon::ValueLink<double> reduction(2);
    // Preset to a nonzero value so the test shows that process overwrites both channels with 0.
    reduction.setValue(-1, 5.0);
    clipper.addGainReductionListener(plexon::ValueListener::forTarget(reduction));
    // No threshold has been set, so the stage is inactive and reports no latency.
    EXPECT_EQ(clipper.getLatency(), 0);

    StereoBuffer buffer(64);
    buffer[0] = makeSine(1000.0, 48000.0, 64, 3.0);
    buffer[1] = makeSine(300.0, 48000.0, 64, 0.1);
    const auto original = buffer.data;
    clipper.process(buffer.get(), 64);
    // The 6 dB output gain is not applied while inactive; the whole buffer must match exactly.
    EXPECT_EQ(buffer.data, original);
    EXPECT_EQ(reduction.getValue(0), 0.0);
    EXPECT_EQ(reduction.getValue(1), 0.0);
}

TEST(TruePeakSoftClipper, SmallSignalsGetTheConstantGainAfterTheLatency)
{
    for (double sampleRate : {44100.0, 48000.0, 88200.0, 96000.0})
    {
        SCOPED_TRACE(sampleRate);
        TruePeakSoftClipper clipper(2);
        clipper.setSampleRate(sampleRate);
        // Setting the threshold activates the stage, and the latency below becomes nonzero.
        clipper.setParameter(TruePeakSoftClipper::Parameter::threshold, 0.0);
        const int latency = clipper.getLatency();
        // The full-band detector's 17 samples and the gain smoothing's 4, at every rate.
        EXPECT_EQ(latency, 21);

        const int frames = 600;
        StereoBuffer buffer(frames);
        buffer[0] = makeSine(997.0, sampleRate, frames, 0.1);
        buffer[1][5] = 0.2; // an impulse lands unaltered but for the gain, at the reported latency
        const auto input = buffer.data;
        clipper.process(buffer.get(), frames);
        for (int n = 0; n < frames; ++n)
        {
            // The 0.1-amplitude sine stays far below the threshold, so only the constant gain
            // applies.
            const double expectedLeft = n >= latency ? input[0][static_cast<size_t>(n - latency)] * smallSignalGain : 0.0;
            ASSERT_NEAR(buffer[0][static_cast<size_t>(n)], expectedLeft, 1e-15) << n;
            ASSERT_NEAR(buffer[1][static_cast<size_t>(n)], n == latency + 5 ? 0.2 * smallSignalGain : 0.0, 1e-15) << n;
        }
    }
}

// Below 88.2 kHz the ceiling keeps its margin under the threshold; from there on it is the
// threshold itself.
TEST(TruePeakSoftClipper, SquareWaveSettlesOnTheCeilingScaledByTheOutputGain)
{
    for (double sampleRate : {48000.0, 96000.0})
    {
        for (double outputGain : {0.0, 6.0})
        {
            SCOPED_TRACE(testing::Message() << sampleRate << " Hz, output gain " << outputGain);
            TruePeakSoftClipper clipper(2);
            clipper.setSampleRate(sampleRate);
            clipper.setParameter(TruePeakSoftClipper::Parameter::threshold, 0.0);
            clipper.setParameter(TruePeakSoftClipper::Parameter::outputGain, outputGain);
            // At 48 kHz the ceiling sits lowRateCeilingMarginDb under the threshold; at 96 kHz it
            // is the threshold.
            const double marginDb = sampleRate < 88200.0 ? TruePeakSoftClipper::lowRateCeilingMarginDb : 0.0;
            // E.g. at 96 kHz with 6 dB of output gain the ceiling is 10^(6/20) ≈ 1.995.
            const double ceiling = std::pow(10.0, (outputGain - marginDb) / 20.0);

            StereoBuffer buffer(1024);
            for (int n = 0; n < 1024; ++n)
                buffer[0][static_cast<size_t>(n)] = (n / 200) % 2 == 0 ? 2.0 : -2.0;
            clipper.process(buffer.get(), 1024);
            // Well inside each half period the true peak is the sample's (up to the interpolation
            // filter's ripple on a constant): the output is the ceiling.
            EXPECT_NEAR(buffer[0][117], ceiling, truePeakRippleOfConstant);
            EXPECT_NEAR(buffer[0][317], -ceiling, truePeakRippleOfConstant);
            for (double v : buffer[0])
                EXPECT_LE(std::abs(v), ceiling + 1e-12);
        }
    }
}

TEST(TruePeakSoftClipper, ReportsGainReductionOfTheLastSample)
{
    TruePeakSoftClipper clipper(2);
    clipper.setSampleRate(48000.0);
    clipper.setParameter(TruePeakSoftClipper::Parameter::threshold, 0.0);
    plexon::ValueLink<double> reduction(2);
    clipper.addGainReductionListener(plexon::ValueListener::forTarget(reduction));

    StereoBuffer buffer(256);
    std::fill(buffer[0].begin(), buffer[0].end(), 2.0);
    clipper.process(buffer.get(), 256);
    // An input of 2.0 against a 0 dB threshold needs 20·log10(0.5) ≈ -6.02 dB, plus the low-rate
    // margin at 48 kHz.
    EXPECT_NEAR(reduction.getValue(0), 20.0 * std::log10(0.5) - TruePeakSoftClipper::lowRateCeilingMarginDb, 0.01);
    EXPECT_EQ(reduction.getValue(1), 0.0) << "silence: gain 0 reports 0 dB";
    // The silent channel stays silent.
    EXPECT_EQ(buffer[1][100], 0.0);

    clipper.process(buffer.get(), 0);
    // An empty block reports the largest double for channel 0 instead of the last reduction.
    EXPECT_EQ(reduction.getValue(0), std::numeric_limits<double>::max());
}

} // namespace
