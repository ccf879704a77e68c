#include "AllocationGuard.h"
#include "DynamicsProcessor.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using plexon::PlexonEngine;
using plexon::PlexonEngineSetup;

// Absurd input must cost no more than the chain's normal recovery: limited at the entry, it can
// neither poison a stage's state nor lock the output into NaN.
namespace
{
constexpr double spikeSeconds = 1.0;
// From here on the spiked render must match the clean one: the chain's slowest detectors
// (the de-expander's 0.2 s rise, the harmonics' 0.4 s release) have settled long before.
constexpr double settledSeconds = 3.0;
constexpr double maxResidualDb = -40.0;

// Residual (dB relative to the clean render) of `output` against `clean` from settledSeconds on.
double settledResidualDb(const Stereo& output, const Stereo& clean)
{
    const auto settled = static_cast<size_t>(settledSeconds * clean.sampleRate);
    Stereo residual = output;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < residual.frames(); ++i)
            residual.channel[c][i] -= clean.channel[c][i];
    return rmsDb(residual, settled, output.frames()) - rmsDb(clean, settled, output.frames());
}

TEST(EngineGuards, OneAbsurdSampleCostsOnlyTheNormalRecovery)
{
    if (!std::filesystem::is_directory(testAudioFolder()))
        FAIL() << "no test audio at " << testAudioFolder();
    const Stereo clip = readClip("reggae_44k1.flac", 5.0);
    const double spikes[] = {1e14, 1e30, -1e300, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (int mode : {0, 1})
    {
        const Stereo clean = render(clip, {.resolutionMode = mode, .beforeBlock = {}});
        for (double spike : spikes)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", spike " << spike);
            Stereo input = clip;
            input.channel[0][static_cast<size_t>(spikeSeconds * clip.sampleRate)] = spike;
            const Stereo output = render(input, {.resolutionMode = mode, .beforeBlock = {}});
            ASSERT_TRUE(allFinite(output));

            const double residualDb = settledResidualDb(output, clean);
            std::printf("mode %d, spike %g: residual after %.0f s %.1f dB\n", mode, spike, settledSeconds, residualDb);
            EXPECT_LE(residualDb, maxResidualDb);
        }
    }
}

// A stage that produces non-finite values anyway (here the compressor with an infinite make-up
// gain for two blocks) costs those blocks the processing: they are the dry signal, and the chain
// starts afresh and fades back in.
TEST(EngineGuards, ANonFiniteStageGivesTheDrySignalAndTheChainStartsAfresh)
{
    if (!std::filesystem::is_directory(testAudioFolder()))
        FAIL() << "no test audio at " << testAudioFolder();
    const Stereo clip = readClip("reggae_44k1.flac", 5.0);
    constexpr size_t blockSize = 512;
    const size_t faultStart = static_cast<size_t>(spikeSeconds * clip.sampleRate) / blockSize * blockSize;
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        EngineSettings settings;
        settings.resolutionMode = mode;
        settings.blockSize = static_cast<int>(blockSize);
        const Stereo clean = render(clip, settings);
        auto reference = PlexonEngineSetup::createPreparedEngine({.sampleRate = clip.sampleRate, .resolutionMode = mode});
        const double makeUpDb = reference->getCompressor().getParameter(plexon::DynamicsProcessor::Parameter::makeupGain);
        const auto latency = static_cast<size_t>(reference->getLatency());
        settings.beforeBlock = [&](PlexonEngine& engine, size_t start) {
            const bool faulty = start >= faultStart && start < faultStart + 2 * blockSize;
            engine.getCompressor().setParameter(plexon::DynamicsProcessor::Parameter::makeupGain, faulty ? std::numeric_limits<double>::infinity() : makeUpDb);
        };
        const Stereo output = render(clip, settings);
        ASSERT_TRUE(allFinite(output));
        // The faulty blocks leave the engine as the input delayed by the latency, which the
        // render has taken out.
        for (int c = 0; c < 2; ++c)
            for (size_t i = faultStart; i < faultStart + 2 * blockSize; ++i)
                ASSERT_EQ(output.channel[c][i - latency], clip.channel[c][i - latency])
                    << "channel " << c << ", frame " << i;
        const double residualDb = settledResidualDb(output, clean);
        std::printf("mode %d, non-finite stage: residual after %.0f s %.1f dB\n", mode, settledSeconds, residualDb);
        EXPECT_LE(residualDb, maxResidualDb);
    }
}

// The guards and the change ramps run inside process without touching the heap.
TEST(EngineGuards, SpikesGainChangesAndSwitchingAllocateNothing)
{
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        auto engine = PlexonEngineSetup::createPreparedEngine({.sampleRate = 44100.0, .resolutionMode = mode});
        std::vector<double> left(512, 0.25), right(512, -0.125);
        double* channels[] = {left.data(), right.data()};
        engine->process(channels, 512); // the warm-up runs with the first block
        AllocationGuard guard;
        for (int block = 0; block < 40; ++block)
        {
            left.assign(512, 0.25);
            right.assign(512, -0.125);
            if (block == 3)
                left[100] = 1e30;
            if (block == 5)
                right[7] = std::numeric_limits<double>::quiet_NaN();
            engine->setParameter(PlexonEngine::BlockParameter::inputGain, block % 2 == 0 ? 12.0 : -6.0);
            engine->setParameter(PlexonEngine::BlockParameter::outputGain, block % 3 == 0 ? -12.0 : 3.0);
            engine->setParameter(PlexonEngine::BlockParameter::processingEnabled, block % 4 < 2 ? 1.0 : 0.0);
            engine->process(channels, 512);
        }
        EXPECT_EQ(guard.getAllocationCount(), 0);
    }
}

} // namespace
