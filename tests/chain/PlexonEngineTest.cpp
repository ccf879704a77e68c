/*
 * Tests the full engine through its public parameters and process calls. It covers the sample-rate
 * precondition of initialize, parameter text, clamping and read-back, and bypass as a pure delay.
 * It also checks latency in both resolution modes, impulse alignment while switching between
 * processed and bypassed blocks, and equal results whatever the preparation order. Further tests
 * count warm-up passes via a preProcess override, check the block-length limit and require zero
 * allocations in process. Helpers build an untuned engine, run buffers in fixed blocks and record
 * a noise-burst response.
 */
#include "AllocationGuard.h"
#include "ErrorText.h"
#include "PlexonEngine.h"
#include "PlexonEngineSetup.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using plexon::PlexonEngine;
using plexon::PlexonEngineSetup;

namespace
{

// Counts process passes (the warm-up re-enters process) through the pre-process hook.
class CountingEngine : public PlexonEngine
{
public:
    CountingEngine() : PlexonEngine(2, false, false) {}
    int passes = 0;

protected:
    void preProcess(double**, int) override { ++passes; }
};

// Engine as built before tuning: every stage neutral, so the chain only delays and band-limits.
std::unique_ptr<PlexonEngine> untunedEngine(double sampleRate)
{
    auto engine = std::make_unique<PlexonEngine>(2, false, false);
    // initialize asserts a nonzero rate, as the first test shows, so a rate is set first; prepare
    // then moves the engine to the requested rate.
    engine->setSampleRate(96000.0);
    engine->initialize();
    PlexonEngineSetup::prepare(*engine, {.sampleRate = sampleRate});
    return engine;
}

// Runs a signal through the engine in blocks of blockSize frames.
void run(PlexonEngine& engine, StereoBuffer& buffer, int blockSize = 1024)
{
    for (int start = 0; start < buffer.frames(); start += blockSize)
    {
        // The last block takes whatever remains, e.g. 1000 frames in 700-frame blocks run as 700
        // then 300.
        const int n = std::min(blockSize, buffer.frames() - start);
        double* block[] = {buffer[0].data() + start, buffer[1].data() + start};
        engine.process(block, n);
    }
}

TEST(PlexonEngine, InitializeNeedsASampleRate)
{
    PlexonEngine engine(2, false, false);
    // The expected text joins the assertion's message with the condition that failed.
    EXPECT_EQ(errorText([&] { engine.initialize(); }),
              assertionText("No sample rate set before initialize()", "getSampleRate() != 0"));
}

TEST(PlexonEngine, ParametersMapTextClampAndReadBack)
{
    auto engine = untunedEngine(44100.0);
    const auto& resolution = engine->getParameterProperties(2);
    EXPECT_EQ(resolution.valueToText(resolution, 0.0), "Low Latency");
    EXPECT_EQ(resolution.valueToText(resolution, 1.0), "Hiqh Resolution");
    // A value between the two modes has no label and prints with six decimals.
    EXPECT_EQ(resolution.valueToText(resolution, 0.5), "0.500000");
    EXPECT_EQ(engine->getParameterProperties(0).name, "P0");

    // Read after preparing at 44.1 kHz, before any write.
    EXPECT_EQ(engine->getParameter(PlexonEngine::RebuildParameter::oversampling), 4.0) << "adaptive x2 below 88.2 kHz";
    const struct
    {
        double written, readBack;
    } oversampling[] = {{2, 2}, {5, 5}, {0, 0}, {3, 3}, {9, 0}, {6, 6}, {1, 1}};
    for (const auto& c : oversampling)
    {
        engine->setParameter(PlexonEngine::RebuildParameter::oversampling, c.written);
        EXPECT_EQ(engine->getParameter(PlexonEngine::RebuildParameter::oversampling), c.readBack) << c.written;
    }

    engine->setParameter(PlexonEngine::BlockParameter::inputGain, 45.0);
    // Both gains clamp to ±30 dB.
    EXPECT_EQ(engine->getParameter(PlexonEngine::BlockParameter::inputGain), 30.0);
    engine->setParameter(PlexonEngine::BlockParameter::outputGain, -45.0);
    EXPECT_EQ(engine->getParameter(PlexonEngine::BlockParameter::outputGain), -30.0);
}

TEST(PlexonEngine, BypassIsTheInputDelayedByTheLatencyInBothModes)
{
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        auto engine = PlexonEngineSetup::createPreparedEngine({.sampleRate = 48000.0, .resolutionMode = mode});
        // With processing off, the output must equal the input shifted by the reported latency.
        engine->setParameterClamped(PlexonEngine::BlockParameter::processingEnabled, 0.0);
        const int latency = engine->getLatency();
        EXPECT_GT(latency, 0);

        const int frames = latency + 3000;
        StereoBuffer buffer(frames);
        buffer[0] = makeNoise(5, frames, 0.9);
        // A single impulse on channel 1 must reappear only at latency + 7, checked exactly
        // alongside the noise on channel 0.
        buffer[1][7] = 1.0;
        const auto input = buffer.data;
        // 700-frame blocks leave the block edges unaligned with the latency, so the delay must
        // carry across calls.
        run(*engine, buffer, 700);
        for (int n = 0; n < frames; ++n)
        {
            ASSERT_EQ(buffer[0][static_cast<size_t>(n)], n >= latency ? input[0][static_cast<size_t>(n - latency)] : 0.0);
            ASSERT_EQ(buffer[1][static_cast<size_t>(n)], n == latency + 7 ? 1.0 : 0.0);
        }
    }
}

TEST(PlexonEngine, HighResolutionRaisesTheLatencyAndLowLatencyRestoresIt)
{
    auto engine = untunedEngine(48000.0);
    const int low = engine->getLatency();
    engine->setParameterClamped(PlexonEngine::RebuildParameter::resolution, 1.0);
    const int high = engine->getLatency();
    // High resolution must add more than 8192 samples of latency.
    EXPECT_GT(high, low + 16384 / 2) << "32768-tap linear-phase filters at twice the rate";
    engine->setParameterClamped(PlexonEngine::RebuildParameter::resolution, 0.0);
    // Switching back must restore the exact earlier latency.
    EXPECT_EQ(engine->getLatency(), low);
}

// Processed and bypassed audio share one delay, so switching mid-stream never shifts the audio.
TEST(PlexonEngine, ProcessedAndBypassedImpulsesLandOnTheReportedLatency)
{
    for (double sampleRate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(sampleRate);
        auto engine = untunedEngine(sampleRate);
        const int latency = engine->getLatency();
        const int spacing = 4096;
        StereoBuffer buffer(4 * spacing);
        for (int k = 0; k < 4; ++k)
        {
            buffer[0][static_cast<size_t>(k * spacing)] = 0.25;
            // Channel 1's impulse sits one sample later; only channel 0 is searched for peaks.
            buffer[1][static_cast<size_t>(k * spacing + 1)] = -0.25;
        }
        for (int k = 0; k < 4; ++k)
        {
            // Even blocks are processed and odd blocks bypassed, so each checked block follows a
            // switch.
            engine->setParameterClamped(PlexonEngine::BlockParameter::processingEnabled, k % 2 == 0 ? 1.0 : 0.0);
            double* block[] = {buffer[0].data() + k * spacing, buffer[1].data() + k * spacing};
            for (int start = 0; start < spacing; start += 1024)
            {
                double* sub[] = {block[0] + start, block[1] + start};
                engine->process(sub, 1024);
            }
        }
        // Each search window spans one 4096-sample block, so it holds the expected index only
        // while the latency is below 4096.
        for (int k = 1; k < 4; ++k)
        {
            const auto begin = buffer[0].begin() + k * spacing;
            // Magnitudes are compared so a peak of either sign is found.
            const auto peak = std::max_element(begin, begin + spacing, [](double a, double b) {
                return std::abs(a) < std::abs(b);
            });
            EXPECT_EQ(peak - buffer[0].begin(), k * spacing + latency) << "block " << k;
        }
    }
}

// Output of an engine for a noise burst followed by silence, after `prepare` brought it to the rate.
std::vector<double> burstResponse(PlexonEngine& engine, int frames)
{
    StereoBuffer buffer(frames);
    buffer[0] = makeNoise(21, frames, 0.7);
    buffer[1] = makeNoise(22, frames, 0.7);
    // The second half is silence, so the tail left after the burst is compared as well.
    std::fill(buffer[0].begin() + frames / 2, buffer[0].end(), 0.0);
    std::fill(buffer[1].begin() + frames / 2, buffer[1].end(), 0.0);
    run(engine, buffer);
    return buffer[0];
}

// A host may prepare again at the same rate, or switch the resolution before or after preparing:
// the engine must end up in the same state as a freshly built one either way.
TEST(PlexonEngine, PreparationOrderAndRepetitionDoNotMatter)
{
    for (double sampleRate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(sampleRate);
        const PlexonEngineSetup::Settings settings {.sampleRate = sampleRate,
                                                    .resolutionMode = PlexonEngine::highResolution};
        auto modeFirst = PlexonEngineSetup::createEngine(PlexonEngine::highResolution);
        PlexonEngineSetup::prepare(*modeFirst, settings);
        auto switchedAfter = PlexonEngineSetup::createPreparedEngine({.sampleRate = sampleRate});
        switchedAfter->setParameterClamped(PlexonEngine::RebuildParameter::resolution, 1.0);
        // Asserted first, because the frame count below is taken from one engine's latency and
        // applied to both.
        ASSERT_EQ(modeFirst->getLatency(), switchedAfter->getLatency());

        const int frames = modeFirst->getLatency() + 8192;
        const auto first = burstResponse(*modeFirst, frames);
        const auto second = burstResponse(*switchedAfter, frames);
        // A second prepare at the same settings must wipe the state left by the first burst, so
        // that the next response matches the first.
        PlexonEngineSetup::prepare(*modeFirst, settings);
        const auto again = burstResponse(*modeFirst, frames);
        for (int n = 0; n < frames; ++n)
        {
            ASSERT_NEAR(first[static_cast<size_t>(n)], second[static_cast<size_t>(n)], 1e-12) << n;
            ASSERT_NEAR(first[static_cast<size_t>(n)], again[static_cast<size_t>(n)], 1e-12) << n;
        }
    }
}

TEST(PlexonEngine, WarmupRunsOncePerPrepareInLowLatencyOnly)
{
    const struct
    {
        int mode;
        double sampleRate;
        int expectedPasses;
    } cases[] = {{0, 48000.0, 10}, {0, 44100.0, 9}, {1, 48000.0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        CountingEngine engine;
        engine.setSampleRate(96000.0);
        engine.initialize();
        // The mode is set before prepare too, so prepare sees the same mode it is given.
        engine.setResolutionMode(c.mode);
        PlexonEngineSetup::prepare(engine, {.sampleRate = c.sampleRate, .resolutionMode = c.mode});
        StereoBuffer buffer(64);
        engine.passes = 0;
        // A zero-frame call still counts one pass.
        engine.process(buffer.get(), 0);
        EXPECT_EQ(engine.passes, 1) << "an empty block does not start the warm-up";
        engine.process(buffer.get(), 64);
        // The first non-empty block adds its own pass plus the warm-up passes; the next call adds
        // exactly one, so the warm-up ran only once.
        EXPECT_EQ(engine.passes, 2 + c.expectedPasses);
        engine.process(buffer.get(), 64);
        EXPECT_EQ(engine.passes, 3 + c.expectedPasses);
    }
}

TEST(PlexonEngine, RejectsBlocksLongerThanTheBypassBuffers)
{
    auto engine = untunedEngine(48000.0);
    // One frame more than the 1024 the assertion text names for the bypass buffers.
    StereoBuffer buffer(1025);
    EXPECT_EQ(errorText([&] { engine->process(buffer.get(), 1025); }),
              assertionText("Buffer not set up correctly: 1024", "dryBlock.getDataSize() >= numFrames"));
}

TEST(PlexonEngine, ProcessAllocatesNothingInEitherMode)
{
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        auto engine = PlexonEngineSetup::createPreparedEngine({.sampleRate = 44100.0, .resolutionMode = mode});
        StereoBuffer buffer(1024);
        buffer[0] = makeNoise(9, 1024, 0.8);
        buffer[1] = makeNoise(10, 1024, 0.8);
        // Run before the guard starts counting because this first block runs the warm-up.
        engine->process(buffer.get(), 1024); // the warm-up
        AllocationGuard guard;
        // Includes the empty and one-frame blocks.
        for (int n : {1024, 1, 0, 511, 1024})
            engine->process(buffer.get(), n);
        engine->setParameterClamped(PlexonEngine::BlockParameter::processingEnabled, 0.0);
        engine->setParameterClamped(PlexonEngine::BlockParameter::inputGain, 6.0);
        engine->setParameterClamped(PlexonEngine::BlockParameter::outputGain, -3.0);
        engine->process(buffer.get(), 1024);
        // Loudness matching measures, lowers the processed signal and returns to unity when off.
        engine->setParameterClamped(PlexonEngine::BlockParameter::processingEnabled, 1.0);
        engine->setParameterClamped(PlexonEngine::BlockParameter::matchLoudness, 1.0);
        // Over a second, so that the dry signal is through the high-resolution latency too.
        for (int block = 0; block < 60; ++block)
            engine->process(buffer.get(), block % 3 == 0 ? 1 : 1024);
        engine->setParameterClamped(PlexonEngine::BlockParameter::matchLoudness, 0.0);
        engine->process(buffer.get(), 1024);
        EXPECT_EQ(guard.getAllocationCount(), 0);
        // A nonzero difference shows loudness matching measured something during the run.
        EXPECT_NE(engine->getLoudnessDifference(), 0.0);
        for (double v : buffer[0])
            ASSERT_TRUE(std::isfinite(v));
    }
}

} // namespace
