/*
 * Checks the bass split processor, which runs its child on the band below the crossover and
 * recombines that with the rest of the signal. A child that changes nothing must leave the input
 * delayed by the mode's latency, a muting child must leave only the upper band, and mode and
 * crossover values are truncated and clamped. Each test feeds the processor 1024-frame blocks and
 * then checks the whole buffer.
 */
#include "BassSplitProcessor.h"
#include "StubProcessor.h"
#include "TestSignals.h"
#include "TransientDesigner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using plexon::BassSplitProcessor;

namespace
{

// One mode to test, with the latency in samples it must report at 96 kHz.
struct SplitCase
{
    int mode;
    int latency;
};

// With a transparent child the split is exactly complementary: the output is the input delayed
// by the latency, in every mode.
TEST(BassSplitProcessor, TransparentChildGivesTheDelayedInputInEveryMode)
{
    // Modes 0 and 1 add no delay; modes 2, 4 and 6 delay by 128, 512 and 2048 samples.
    const SplitCase cases[] = {{0, 0}, {1, 0}, {2, 128}, {4, 512}, {6, 2048}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        BassSplitProcessor split(2, std::make_unique<plexon::TransientDesigner>(2));
        split.setSampleRate(96000.0);
        split.setParameter(BassSplitProcessor::Parameter::crossover, 6000.0);
        split.setParameter(BassSplitProcessor::Parameter::mode, c.mode);
        ASSERT_EQ(split.getLatency(), c.latency);

        const int frames = 3 * 1024;
        StereoBuffer buffer(frames);
        buffer[0] = makeNoise(1, frames, 0.5);
        buffer[1] = makeNoise(2, frames, 0.5);
        // The input is copied before processing, because processing overwrites the buffer in
        // place.
        const auto input = buffer.data;
        for (int start = 0; start < frames; start += 1024)
        {
            double* block[] = {buffer[0].data() + start, buffer[1].data() + start};
            split.process(block, 1024);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < frames; ++n)
            {
                // Before the latency has passed, the output is the delay line's starting zeros;
                // after that, sample n is input sample n − latency.
                const double expected = n >= c.latency ? input[ch][static_cast<size_t>(n - c.latency)] : 0.0;
                ASSERT_NEAR(buffer[ch][static_cast<size_t>(n)], expected, 1e-14) << ch << " " << n;
            }
    }
}

// A child that removes the low band leaves the upper band: the input minus its low-pass.
TEST(BassSplitProcessor, ChildActsOnTheLowBandOnly)
{
    auto mute = std::make_unique<StubProcessor>(2);
    mute->gain = 0.0;
    BassSplitProcessor split(2, std::move(mute));
    const double sampleRate = 48000.0;
    split.setSampleRate(sampleRate);
    split.setParameter(BassSplitProcessor::Parameter::crossover, 20000.0); // -3 dB near 330 Hz
    split.setParameter(BassSplitProcessor::Parameter::mode, 6);       // 4096 taps resolve that at 48 kHz

    const int frames = 16384;
    for (const auto& [frequency, expectLowRemoved] : {std::pair {40.0, true}, std::pair {5000.0, false}})
    {
        SCOPED_TRACE(frequency);
        StereoBuffer buffer(frames);
        buffer[0] = makeSine(frequency, sampleRate, frames);
        buffer[1] = makeSine(frequency, sampleRate, frames);
        for (int start = 0; start < frames; start += 1024)
        {
            double* block[] = {buffer[0].data() + start, buffer[1].data() + start};
            split.process(block, 1024);
        }
        // The measurement skips the first 8192 samples to pass the start-up transient, and it ends
        // on a whole number of periods. At 40 Hz, (16384 − 8192) × 40 / 48000 = 6.83 periods fit;
        // the floor is 6, so end = 8192 + 6 × 1200 = 15392.
        const int settled = 8192;
        const int end = settled + static_cast<int>(std::floor((frames - settled) * frequency / sampleRate) * sampleRate
                                                   / frequency);
        const double amplitude = measureTone(buffer[0], frequency, sampleRate, settled, end).amplitude;
        if (expectLowRemoved)
            EXPECT_LT(amplitude, 0.05);
        else
            EXPECT_NEAR(amplitude, 1.0, 0.01);
    }
}

TEST(BassSplitProcessor, ParametersTruncateAndClamp)
{
    BassSplitProcessor split(2, std::make_unique<StubProcessor>(2));
    split.setSampleRate(48000.0);
    // 2.7 is truncated to mode 2, not rounded to 3, so the latency is mode 2's 128 samples.
    split.setParameterClamped(BassSplitProcessor::Parameter::mode, 2.7);
    EXPECT_EQ(split.getParameter(BassSplitProcessor::Parameter::mode), 2.0);
    EXPECT_EQ(split.getLatency(), 128);
    // Plain setParameter clamps as well: 15 lies below the crossover's lowest value and becomes
    // 20.
    split.setParameter(BassSplitProcessor::Parameter::crossover, 15.0);
    EXPECT_EQ(split.getParameter(BassSplitProcessor::Parameter::crossover), 20.0);
}

} // namespace
