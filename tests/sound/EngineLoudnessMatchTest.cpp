#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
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

// An engine that takes over from another (the plug-in builds a new one for every preparation and
// resolution switch), or a preparation of the same engine, goes on at the level already matched:
// its first block is the unmatched output lowered by the difference measured before, not the
// full processed loudness until its own first measurement.
TEST(EngineLoudnessMatch, AnEngineThatTakesOverStartsAtTheMatchedLevel)
{
    using plexon::PlexonEngineSetup;
    const Stereo input = readClip("reggae_44k1.flac", 5.0);
    const auto handover = static_cast<size_t>(4 * 44100 / 512) * 512; // a block boundary near 4 s

    double measured = 0.0;
    EngineSettings matched;
    matched.blockSize = 512;
    matched.matchLoudness = true;
    matched.beforeBlock = [&](PlexonEngine& engine, size_t start) {
        if (start == handover)
            measured = engine.getLoudnessDifference();
    };
    render(input, matched);
    ASSERT_GT(measured, 2.0); // the processing is clearly louder, so there is something to carry

    struct Case
    {
        const char* name;
        size_t from; // input frame where the new start happens
        std::function<void(PlexonEngine&, bool matching)> start;
    };
    const Case cases[] = {
        {"a new engine handed the difference", 0,
         [&](PlexonEngine& engine, bool matching) {
             if (matching)
                 engine.continueLoudnessMatchingFrom(measured);
         }},
        {"the same engine prepared again", handover,
         [&](PlexonEngine& engine, bool matching) {
             PlexonEngineSetup::prepare(engine, {.sampleRate = input.sampleRate, .matchLoudness = matching});
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        double carried = measured;
        const auto settingsFor = [&](bool matching) {
            EngineSettings settings;
            settings.blockSize = 512;
            settings.matchLoudness = matching;
            settings.beforeBlock = [&, matching](PlexonEngine& engine, size_t start) {
                if (start != c.from)
                    return;
                if (matching && c.from > 0)
                    carried = engine.getLoudnessDifference();
                c.start(engine, matching);
            };
            return settings;
        };
        const Stereo plain = render(input, settingsFor(false));
        const Stereo actual = render(input, settingsFor(true));

        // The engine's first 100 ms measurement block holds the gain; look at the first 50 ms of
        // output that the new start produced.
        const double gain = std::pow(10.0, -carried / 20.0);
        const size_t latency = static_cast<size_t>(
            PlexonEngineSetup::createPreparedEngine({.sampleRate = input.sampleRate})->getLatency());
        const size_t first = c.from >= latency ? c.from - latency : 0;
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (size_t i = first; i < first + 2205; ++i)
                worst = std::max(worst, std::abs(actual.channel[ch][i] - plain.channel[ch][i] * gain));
        EXPECT_LT(worst, 1e-9);
    }
}

} // namespace
