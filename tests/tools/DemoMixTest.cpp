#include "DemoMix.h"
#include "LoudnessMeter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// The demo mix is an unmastered-sounding stereo program: -18 LUFS integrated, peaks a few dB
// below full scale, different left and right, and the same samples on every run.
TEST(DemoMix, IsAReproducibleUnmasteredStereoMix)
{
    const DemoMix mix = synthesiseDemoMix();
    ASSERT_EQ(mix.sampleRate, 44100);
    ASSERT_EQ(mix.left.size(), 20u * 44100u);
    ASSERT_EQ(mix.right.size(), mix.left.size());

    std::vector<double> interleaved(2 * mix.left.size());
    double peak = 0.0, sideEnergy = 0.0, midEnergy = 0.0;
    for (size_t n = 0; n < mix.left.size(); ++n)
    {
        interleaved[2 * n] = mix.left[n];
        interleaved[2 * n + 1] = mix.right[n];
        peak = std::max({peak, std::fabs(mix.left[n]), std::fabs(mix.right[n])});
        sideEnergy += (mix.left[n] - mix.right[n]) * (mix.left[n] - mix.right[n]);
        midEnergy += (mix.left[n] + mix.right[n]) * (mix.left[n] + mix.right[n]);
    }
    LoudnessMeter meter(2, mix.sampleRate);
    meter.add(interleaved.data(), static_cast<int>(mix.left.size()));
    const LoudnessFigures figures = meter.getFigures();

    EXPECT_NEAR(figures.integratedLufs, -18.0, 0.05);
    EXPECT_GT(20.0 * std::log10(peak), -4.5);
    EXPECT_LT(figures.truePeakDbtp, -2.0);
    EXPECT_GT(figures.loudnessRangeLu, 1.0);
    EXPECT_GT(sideEnergy, 0.01 * midEnergy); // a stereo image, not two copies of one channel

    const DemoMix again = synthesiseDemoMix();
    EXPECT_EQ(again.left, mix.left);
    EXPECT_EQ(again.right, mix.right);
}
