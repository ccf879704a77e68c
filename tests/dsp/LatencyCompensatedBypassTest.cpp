/*
 * Tests a latency-compensated bypass that stores the dry input in captureDry and, after the
 * processor has overwritten the block, restores it or crossfades it with the processed signal in
 * mixWithDry, or puts back only the dry signal in replaceWithDry. The tests check that a
 * switched-off bypass returns the input delayed by the latency for any split into blocks, that
 * switching crossfades linearly over the crossfade length, that a faulty block fades back in, and
 * that settings made before the first mixed block apply without a fade.
 */
#include "LatencyCompensatedBypass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

using plexon::LatencyCompensatedBypass;

// What a processor with latency does to the block between captureDry and mixWithDry, as far as
// the bypass can tell: it replaces it.
void overwrite(double** buffers, int numFrames, double left, double right)
{
    std::fill_n(buffers[0], numFrames, left);
    std::fill_n(buffers[1], numFrames, right);
}

// Latencies below, at and above the 64-frame maximum block, and several blocks long.
TEST(LatencyCompensatedBypass, OffIsTheInputDelayedByTheLatencyBitForBitInAnySplit)
{
    constexpr int maxBlock = 64;
    constexpr int frames = 1000;
    for (int latency : {0, 1, 63, 64, 65, 300})
    {
        SCOPED_TRACE(latency);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> sample(-1.0, 1.0);
        std::vector<double> left(frames), right(frames);
        for (int n = 0; n < frames; ++n)
            left[static_cast<size_t>(n)] = sample(random), right[static_cast<size_t>(n)] = sample(random);

        LatencyCompensatedBypass bypass;
        bypass.setProcessing(false);
        // Channels, latency, maximum block length and crossfade length.
        bypass.prepare(2, latency, maxBlock, 32);
        std::vector<double> outLeft(left), outRight(right);
        // Random block lengths from 1 to 64 frames cross every position of the delay.
        std::uniform_int_distribution<int> length(1, maxBlock);
        for (int start = 0; start < frames;)
        {
            const int block = std::min(length(random), frames - start);
            double* buffers[] = {outLeft.data() + start, outRight.data() + start};
            bypass.captureDry(buffers, block, latency);
            // The processed block becomes 7 and -7, values that must never reach the output while
            // bypassed.
            overwrite(buffers, block, 7.0, -7.0);
            bypass.mixWithDry(buffers, block);
            start += block;
        }
        for (int n = 0; n < frames; ++n)
        {
            // The first latency frames are zeros; after that, each output is the input from
            // latency frames earlier.
            const double expectedLeft = n < latency ? 0.0 : left[static_cast<size_t>(n - latency)];
            const double expectedRight = n < latency ? 0.0 : right[static_cast<size_t>(n - latency)];
            ASSERT_EQ(outLeft[static_cast<size_t>(n)], expectedLeft) << n;
            ASSERT_EQ(outRight[static_cast<size_t>(n)], expectedRight) << n;
        }
    }
}

// Dry 0.5 / -0.25 against processed 1 / 2: every output sample shows the mix's weight.
struct MixRig
{
    // 40 frames, shorter than the 64-frame block, so each fade ends inside one block.
    static constexpr int crossfade = 40;
    LatencyCompensatedBypass bypass;
    std::vector<double> left, right;

    MixRig() { bypass.prepare(2, 0, 64, crossfade); }

    // The processed share of each frame of a block of 64.
    std::vector<double> block(bool faulty = false)
    {
        left.assign(64, 0.5);
        right.assign(64, -0.25);
        double* buffers[] = {left.data(), right.data()};
        bypass.captureDry(buffers, 64, 0);
        overwrite(buffers, 64, 1.0, 2.0);
        if (faulty)
            bypass.replaceWithDry(buffers, 64);
        else
            bypass.mixWithDry(buffers, 64);
        std::vector<double> wet(64);
        for (size_t n = 0; n < 64; ++n)
        {
            // The output is dry + w * (processed - dry); on the left that is 0.5 + w * 0.5, so w =
            // (out - 0.5) / 0.5.
            wet[n] = (left[n] - 0.5) / 0.5;
            // On the right it is -0.25 + w * 2.25, which must give the same w.
            EXPECT_NEAR((right[n] + 0.25) / 2.25, wet[n], 1e-15) << "both channels share one weight";
        }
        return wet;
    }
};

TEST(LatencyCompensatedBypass, SwitchCrossfadesLinearlyAndAFaultyBlockFadesInFromTheDrySignal)
{
    MixRig rig;
    EXPECT_EQ(rig.block(), std::vector<double>(64, 1.0));

    rig.bypass.setProcessing(false);
    auto wet = rig.block();
    for (int n = 0; n < 64; ++n)
        EXPECT_NEAR(wet[static_cast<size_t>(n)], std::max(0.0, 1.0 - (n + 1.0) / MixRig::crossfade), 1e-15) << n;
    EXPECT_EQ(rig.block(), std::vector<double>(64, 0.0));

    rig.bypass.setProcessing(true);
    // This block holds the fade back in; only the next is fully processed.
    rig.block();
    EXPECT_EQ(rig.block(), std::vector<double>(64, 1.0));

    // replaceWithDry puts back the dry block alone, so its weight is 0 throughout.
    EXPECT_EQ(rig.block(true), std::vector<double>(64, 0.0));
    wet = rig.block();
    for (int n = 0; n < 64; ++n)
        EXPECT_NEAR(wet[static_cast<size_t>(n)], std::min(1.0, (n + 1.0) / MixRig::crossfade), 1e-15) << n;
}

TEST(LatencyCompensatedBypass, SettingsBeforeTheFirstMixedBlockApplyAtOnce)
{
    MixRig rig;
    rig.bypass.setProcessing(false);
    // No fade happens before any block has been mixed.
    EXPECT_EQ(rig.block(), std::vector<double>(64, 0.0));

    MixRig settled;
    settled.block();
    // After settle, a switch also applies at once instead of fading.
    settled.bypass.settle();
    settled.bypass.setProcessing(false);
    EXPECT_EQ(settled.block(), std::vector<double>(64, 0.0));
}

} // namespace
