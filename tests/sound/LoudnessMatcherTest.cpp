#include "LoudnessMatcher.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

// The loudness matcher's K-weighted meter against libebur128's BS.1770 meter, and its gain.
namespace
{
using plexon::LoudnessMatcher;

// Both meters run the same pre-filter design in double precision; what remains is rounding.
constexpr double meterToleranceLu = 0.1;

// Left and right differ, and the mix spans the pre-filter's shelf and its high-pass corner.
Stereo testSignal(double sampleRate, double seconds, unsigned seed)
{
    Stereo audio;
    audio.sampleRate = sampleRate;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    const auto frames = static_cast<size_t>(std::lround(seconds * sampleRate));
    for (size_t n = 0; n < frames; ++n)
    {
        const double t = static_cast<double>(n) / sampleRate;
        audio.channel[0].push_back(0.3 * std::sin(2.0 * std::numbers::pi * 30.0 * t) + noise(random));
        audio.channel[1].push_back(0.2 * std::sin(2.0 * std::numbers::pi * 3000.0 * t)
                                   + 0.1 * std::sin(2.0 * std::numbers::pi * 150.0 * t) + noise(random));
    }
    return audio;
}

// Feeds reference and processed through the matcher in blocks of uneven length.
void feed(LoudnessMatcher& matcher, const Stereo& reference, Stereo& processed, size_t first, size_t last)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> length(1, 1024);
    for (size_t start = first; start < last;)
    {
        const size_t count = std::min(static_cast<size_t>(length(random)), last - start);
        const double* ref[] = {reference.channel[0].data() + start, reference.channel[1].data() + start};
        double* proc[] = {processed.channel[0].data() + start, processed.channel[1].data() + start};
        matcher.process(ref, proc, static_cast<int>(count));
        start += count;
    }
}

// Over three seconds of blocks the matcher's window is libebur128's short-term window; the rates
// span the range the engine runs at, so a pre-filter unstable or misdesigned at either end fails.
TEST(LoudnessMatcher, WindowedLoudnessMatchesTheReferenceMeterAtEveryRate)
{
    for (double rate : {8000.0, 44100.0, 48000.0, 96000.0, 384000.0})
    {
        SCOPED_TRACE(rate);
        const Stereo reference = testSignal(rate, 3.0, 1);
        Stereo processed = scaled(testSignal(rate, 3.0, 2), -7.0);
        LoudnessMatcher matcher;
        matcher.prepare(rate, 2);
        matcher.setActive(true);
        Stereo untouched = processed;
        feed(matcher, reference, untouched, 0, reference.frames());

        auto referenceShortTerm = [rate](const Stereo& audio) {
            ReferenceLoudnessMeter meter(rate);
            meter.add(audio, 0, audio.frames());
            return meter.shortTerm();
        };
        EXPECT_NEAR(matcher.getReferenceLoudness(), referenceShortTerm(reference), meterToleranceLu);
        EXPECT_NEAR(matcher.getProcessedLoudness(), referenceShortTerm(processed), meterToleranceLu);
        std::printf("%.0f Hz: reference %.4f / %.4f LUFS, processed %.4f / %.4f LUFS (matcher / libebur128)\n", rate,
                    matcher.getReferenceLoudness(), referenceShortTerm(reference), matcher.getProcessedLoudness(),
                    referenceShortTerm(processed));
    }
}

// The gain lowers a louder processed signal to the reference's loudness, leaves a quieter one
// exactly as it is, and holds through silence.
TEST(LoudnessMatcher, LowersOnlyALouderSignalAndHoldsThroughSilence)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        double processedDb; // relative to the reference
        double expectedDifferenceLu;
    };
    for (const Case& c : {Case {6.0, 6.0}, Case {-4.0, -4.0}})
    {
        SCOPED_TRACE(c.processedDb);
        // Two seconds of silence in the middle of both.
        Stereo reference = testSignal(rate, 8.0, 3);
        for (auto& channel : reference.channel)
            std::fill(channel.begin() + 4 * 48000, channel.begin() + 6 * 48000, 0.0);
        const Stereo loud = scaled(reference, c.processedDb);
        Stereo processed = loud;
        LoudnessMatcher matcher;
        matcher.prepare(rate, 2);
        matcher.setActive(true);
        feed(matcher, reference, processed, 0, 4 * 48000);
        EXPECT_NEAR(matcher.getDifference(), c.expectedDifferenceLu, 0.05);
        feed(matcher, reference, processed, 4 * 48000, 6 * 48000);
        EXPECT_NEAR(matcher.getDifference(), c.expectedDifferenceLu, 0.05);
        feed(matcher, reference, processed, 6 * 48000, processed.frames());

        // The last second: the matched signal is at the reference's level, or untouched.
        const size_t first = 7 * 48000, last = processed.frames();
        if (c.processedDb > 0.0)
            EXPECT_NEAR(rmsDb(processed, first, last), rmsDb(reference, first, last), 0.1);
        else
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ(processed.channel[ch], loud.channel[ch]);
    }
}

// Switched off, the gain returns to unity smoothly and then leaves the signal alone.
TEST(LoudnessMatcher, SwitchedOffReturnsToUnityWithoutAStep)
{
    constexpr double rate = 44100.0;
    const Stereo reference = testSignal(rate, 4.0, 4);
    Stereo processed = scaled(reference, 10.0);
    const Stereo loud = processed;
    LoudnessMatcher matcher;
    matcher.prepare(rate, 2);
    matcher.setActive(true);
    feed(matcher, reference, processed, 0, 2 * 44100);
    matcher.setActive(false);
    EXPECT_FALSE(matcher.isIdle());
    feed(matcher, reference, processed, 2 * 44100, processed.frames());
    EXPECT_TRUE(matcher.isIdle());

    // The gain, sample by sample, never moves by more than one block's ramp allows.
    double previous = processed.channel[0][0] / loud.channel[0][0];
    double largestStep = 0.0;
    for (size_t n = 1; n < processed.frames(); ++n)
    {
        if (std::abs(loud.channel[0][n]) < 1e-3)
            continue;
        const double g = processed.channel[0][n] / loud.channel[0][n];
        largestStep = std::max(largestStep, std::abs(g - previous));
        previous = g;
    }
    EXPECT_LT(largestStep, 1e-3);
    const size_t tail = 3 * 44100;
    EXPECT_TRUE(std::equal(processed.channel[1].begin() + tail, processed.channel[1].end(), loud.channel[1].begin() + tail));
}

} // namespace
