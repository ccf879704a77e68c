#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using plexon::PlexonEngine;

// Parameter changes as a listener hears them: a gain step or a switch of the processing must not
// click. The measure is the largest second difference y[n] - 2 y[n-1] + y[n-2] of a 1 kHz sine
// at -12 dBFS in the 50 ms after the change, against its steady value before and after.
namespace
{
constexpr double toneHz = 1000.0;
constexpr double toneDbfs = -12.0;
constexpr double changeSeconds = 1.0;
constexpr double windowSeconds = 0.05;
// A step gives 10 to 100 times the steady value; a ramp of a few milliseconds gives below 2.
constexpr double maxRatio = 2.0;

double maxSecondDifference(const Stereo& audio, size_t first, size_t last)
{
    double largest = 0.0;
    for (const auto& y : audio.channel)
        for (size_t n = std::max<size_t>(first, 2); n < last; ++n)
            largest = std::max(largest, std::abs(y[n] - 2.0 * y[n - 1] + y[n - 2]));
    return largest;
}

Stereo tone(double sampleRate, double seconds)
{
    Stereo audio;
    audio.sampleRate = sampleRate;
    const double amplitude = std::pow(10.0, toneDbfs / 20.0);
    const auto frames = static_cast<size_t>(seconds * sampleRate);
    for (int c = 0; c < 2; ++c)
        for (size_t n = 0; n < frames; ++n)
            audio.channel[c].push_back(amplitude * std::sin(2.0 * std::numbers::pi * toneHz * n / sampleRate + c));
    return audio;
}

struct Change
{
    const char* name;
    int parameter;
    double before;
    double after;
};

TEST(EngineChanges, GainStepsAndProcessingSwitchesDoNotClickAtAnyRateOrMode)
{
    const Change changes[] = {
        {"input gain 0 -> +12 dB", 0, 0.0, 12.0},
        {"input gain +12 -> 0 dB", 0, 12.0, 0.0},
        {"output gain 0 -> -12 dB", 1, 0.0, -12.0},
        {"output gain 0 -> +12 dB", 1, 0.0, 12.0},
        {"processing off", 3, 1.0, 0.0},
        {"processing on", 3, 0.0, 1.0},
    };
    for (double rate : {44100.0, 96000.0})
    {
        const Stereo input = tone(rate, 2.0);
        const auto change = static_cast<size_t>(changeSeconds * rate);
        const auto window = static_cast<size_t>(windowSeconds * rate);
        for (int mode : {0, 1})
            for (const Change& c : changes)
            {
                SCOPED_TRACE(testing::Message() << c.name << ", " << rate << " Hz, mode " << mode);
                EngineSettings settings;
                settings.resolutionMode = mode;
                settings.blockSize = 480; // the change lands inside a block's run, not on a boundary
                settings.beforeBlock = [&](PlexonEngine& engine, size_t start) {
                    engine.setParameter(c.parameter, start < change ? c.before : c.after);
                };
                const Stereo output = render(input, settings);
                // The block holding the change starts up to one block early.
                const size_t changeStart = change - change % 480;
                const double steadyBefore = maxSecondDifference(output, changeStart - 3 * window, changeStart - window);
                const double steadyAfter =
                    maxSecondDifference(output, changeStart + 4 * window, changeStart + 6 * window);
                const double during = maxSecondDifference(output, changeStart, change + window);
                const double ratio = during / std::max(steadyBefore, steadyAfter);
                std::printf("%-24s %6.0f Hz mode %d: %.2f x steady\n", c.name, rate, mode, ratio);
                EXPECT_LE(ratio, maxRatio);
            }
    }
}

// Held settings are exact: once the crossfade is over, the bypassed output is the input delayed
// by the latency, bit for bit.
TEST(EngineChanges, BypassIsBitExactOnceTheCrossfadeIsOver)
{
    const Stereo input = tone(48000.0, 1.0);
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        EngineSettings settings;
        settings.resolutionMode = mode;
        settings.beforeBlock = [](PlexonEngine& engine, size_t start) {
            engine.setParameter(PlexonEngine::BlockParameter::processingEnabled, start < 4800 ? 1.0 : 0.0);
        };
        const Stereo output = render(input, settings);
        const size_t settled = 4800 + 512 + static_cast<size_t>(PlexonEngine::changeRampSeconds * 48000.0);
        for (int c = 0; c < 2; ++c)
            for (size_t i = settled; i < output.frames(); ++i)
                ASSERT_EQ(output.channel[c][i], input.channel[c][i]) << "channel " << c << ", frame " << i;
    }
}

// Settings made after a preparation and before the first block apply from its first sample, also
// when the owner ran the warm-up first (the plug-in does, to keep it off the audio thread): the
// warm-up must not leave the ramps running.
TEST(EngineChanges, SettingsBeforeTheFirstBlockApplyAtOnceAfterAWarmUp)
{
    const Stereo input = tone(44100.0, 0.2);
    const EngineSettings cases[] = {
        {.inputGainDb = 6.0, .beforeBlock = {}},
        {.outputGainDb = -6.0, .beforeBlock = {}},
        {.processing = false, .beforeBlock = {}},
    };
    for (EngineSettings settings : cases)
    {
        SCOPED_TRACE(testing::Message() << "input " << settings.inputGainDb << " dB, output " << settings.outputGainDb
                                        << " dB, processing " << settings.processing);
        const Stereo inBlock = render(input, settings);
        settings.warmUpFirst = true;
        const Stereo warmedFirst = render(input, settings);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(warmedFirst.channel[c], inBlock.channel[c]);
    }
}

} // namespace
