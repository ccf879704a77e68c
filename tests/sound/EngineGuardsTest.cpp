#include "AllocationGuard.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

// Absurd input must cost no more than the chain's normal recovery: limited at the entry, it can
// neither poison a stage's state nor lock the output into NaN.
namespace
{
constexpr double spikeSeconds = 1.0;
// From here on the spiked render must match the clean one: the chain's slowest detectors
// (the de-expander's 0.2 s rise, the harmonics' 0.4 s release) have settled long before.
constexpr double settledSeconds = 3.0;
constexpr double maxResidualDb = -40.0;

TEST(EngineGuards, OneAbsurdSampleCostsOnlyTheNormalRecovery)
{
    if (!std::filesystem::is_directory(testAudioFolder()))
        GTEST_SKIP() << "no test audio at " << testAudioFolder();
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

            const auto settled = static_cast<size_t>(settledSeconds * clip.sampleRate);
            Stereo residual = output;
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < residual.frames(); ++i)
                    residual.channel[c][i] -= clean.channel[c][i];
            const double residualDb =
                rmsDb(residual, settled, output.frames()) - rmsDb(clean, settled, output.frames());
            std::printf("mode %d, spike %g: residual after %.0f s %.1f dB\n", mode, spike, settledSeconds, residualDb);
            EXPECT_LE(residualDb, maxResidualDb);
        }
    }
}

// The guards and the change ramps run inside process without touching the heap.
TEST(EngineGuards, SpikesGainChangesAndSwitchingAllocateNothing)
{
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        auto engine = PlexonEngineSetup::createEngine(mode);
        PlexonEngineSetup::prepareForSampleRate(*engine, 44100.0);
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
            engine->setParameter(0, block % 2 == 0 ? 12.0 : -6.0);
            engine->setParameter(1, block % 3 == 0 ? -12.0 : 3.0);
            engine->setParameter(3, block % 4 < 2 ? 1.0 : 0.0);
            engine->process(channels, 512);
        }
        EXPECT_EQ(guard.getAllocationCount(), 0);
    }
}

} // namespace
