#include "SoundTestSupport.h"

#include <gtest/gtest.h>

// Hosts split the audio into blocks of any length, and the plug-in and the renderer split it
// differently again: the engine's output must not depend on where the block boundaries fall.
// Driven hot, so that the clipper's true-peak detection, whose look-back spans block boundaries,
// works on every block. High resolution's FFT convolutions round differently with other call
// lengths (about 1e-14), hence the tolerance; a boundary fault moves samples by 1e-4 and more.
constexpr double tolerance = 1e-11;

TEST(EngineBlockSize, OutputDoesNotDependOnTheBlockBoundaries)
{
    if (!std::filesystem::is_directory(testAudioFolder()))
        FAIL() << "no test audio at " << testAudioFolder();
    const Stereo clip = readClip("drums_acoustic_48k.flac", 1.0);
    for (int mode : {0, 1})
    {
        EngineSettings settings;
        settings.resolutionMode = mode;
        settings.inputGainDb = 9.0;
        settings.blockSize = 1024;
        const Stereo whole = render(clip, settings);
        for (int blockSize : {1000, 64, 7, 1})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", blocks of " << blockSize);
            settings.blockSize = blockSize;
            const Stereo split = render(clip, settings);
            double largest = 0.0;
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < whole.frames(); ++i)
                    largest = std::max(largest, std::abs(split.channel[c][i] - whole.channel[c][i]));
            EXPECT_LE(largest, tolerance);
        }
    }
}
