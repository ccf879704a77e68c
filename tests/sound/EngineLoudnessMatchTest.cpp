#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using plexon::PlexonEngine;

// Loudness matching on the test music: the processed output, lowered, is as loud as the input by
// an independent meter once the measurement has filled; switched off, nothing changes.
namespace
{
constexpr double clipSeconds = 5.0;
// The measurement needs its first 100 ms block, and the gain then ramps over the next 100 ms:
// short-term windows from here on begin after that start.
constexpr double settledSeconds = 3.2;
// The matcher's window and the reference meter's short-term window both span 3 s, but the
// matcher's value is smoothed and its gain lags its measurement: 1 LU is well inside what a
// listener takes for equal loudness, and far below the several LU the processing adds.
constexpr double toleranceLu = 1.0;

TEST(EngineLoudnessMatch, ProcessedOutputIsAsLoudAsTheInputOnceMeasured)
{
    for (const char* clip : {"reggae_44k1.flac", "drums_acoustic_48k.flac", "brass_ensemble_48k.flac"})
    {
        SCOPED_TRACE(clip);
        const Stereo input = readClip(clip, clipSeconds);
        EngineSettings settings;
        settings.matchLoudness = true;
        const Stereo output = render(input, settings);

        ReferenceLoudnessMeter inputMeter(input.sampleRate), outputMeter(input.sampleRate);
        const auto step = static_cast<size_t>(0.1 * input.sampleRate);
        double largestDeviation = 0.0;
        for (size_t end = step; end <= input.frames(); end += step)
        {
            inputMeter.add(input, end - step, end);
            outputMeter.add(output, end - step, end);
            if (static_cast<double>(end) < settledSeconds * input.sampleRate)
                continue;
            SCOPED_TRACE(static_cast<double>(end) / input.sampleRate);
            const double deviation = outputMeter.shortTerm() - inputMeter.shortTerm();
            EXPECT_NEAR(deviation, 0.0, toleranceLu);
            largestDeviation = std::max(largestDeviation, std::abs(deviation));
        }
        std::printf("%s: input %.2f LUFS short-term at %.0f s, largest deviation of the matched output %.2f LU\n",
                    clip, inputMeter.shortTerm(), clipSeconds, largestDeviation);
    }
}

// Off, whether never touched or switched on and off again before the music, the output is the
// engine's own, bit for bit; a processed output quieter than its input is never raised.
TEST(EngineLoudnessMatch, OffOrQuieterLeavesTheOutputUnchanged)
{
    const Stereo input = readClip("reggae_44k1.flac", 2.0);
    struct Case
    {
        const char* name;
        double outputGainDb;
        std::function<void(PlexonEngine&, size_t)> beforeBlock;
    };
    const Case cases[] = {
        {"switched on and off", 0.0,
         [](PlexonEngine& engine, size_t start) {
             if (start == 0)
             {
                 engine.setParameter(PlexonEngine::BlockParameter::matchLoudness, 1.0);
                 engine.setParameter(PlexonEngine::BlockParameter::matchLoudness, 0.0);
             }
         }},
        {"on, output 20 dB down", -20.0,
         [](PlexonEngine& engine, size_t start) {
             if (start == 0)
                 engine.setParameter(PlexonEngine::BlockParameter::matchLoudness, 1.0);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineSettings plain;
        plain.outputGainDb = c.outputGainDb;
        EngineSettings changed = plain;
        changed.beforeBlock = c.beforeBlock;
        const Stereo expected = render(input, plain);
        const Stereo actual = render(input, changed);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE(actual.channel[ch] == expected.channel[ch]);
    }
}

} // namespace
