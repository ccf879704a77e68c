/*
 * Holds LoudnessMeter against libebur128 within 0.05 dB, on every FLAC clip in the test audio
 * folder and on synthetic signals. It also holds GatingBlocks' album loudness against the
 * library's pooled global loudness. ReferenceMeter wraps an ebur128 state that receives the whole
 * clip at construction. measure feeds the meter under test in uneven chunk sizes.
 * expectSameFigures compares integrated loudness, loudness range, true peak and sample peak, and
 * it demands exact equality where the reference reads infinite, as it does for silence.
 */
#include "GatingBlocks.h"
#include "LoudnessMeter.h"
#include "ToolTestSupport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// One tolerance for all four figures, whether they are in LUFS, LU, dBTP or dBFS.
constexpr double toleranceDb = 0.05;

// libebur128 as the reference every figure is held against.
class ReferenceMeter
{
public:
    // The modes cover exactly the four figures compared. The whole clip is added in one call, so
    // the reference sees no chunk boundaries.
    explicit ReferenceMeter(const AudioData& audio)
        : state(ebur128_init(static_cast<unsigned>(audio.channels), static_cast<unsigned long>(audio.sampleRate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK))
    {
        ebur128_add_frames_double(state, audio.samples.data(), audio.frames());
    }
    // Copies are deleted so that each state is destroyed exactly once.
    ~ReferenceMeter() { ebur128_destroy(&state); }
    ReferenceMeter(const ReferenceMeter&) = delete;
    ReferenceMeter& operator=(const ReferenceMeter&) = delete;

    LoudnessFigures figures(int channels) const
    {
        LoudnessFigures f;
        ebur128_loudness_global(state, &f.integratedLufs);
        ebur128_loudness_range(state, &f.loudnessRangeLu);
        double truePeak = 0.0, samplePeak = 0.0;
        // Peaks are taken as the largest linear value over all channels. With both maxima starting
        // at 0, silence reaches log10(0) and gives negative infinity.
        for (int c = 0; c < channels; ++c)
        {
            double value = 0.0;
            ebur128_true_peak(state, static_cast<unsigned>(c), &value);
            truePeak = std::max(truePeak, value);
            ebur128_sample_peak(state, static_cast<unsigned>(c), &value);
            samplePeak = std::max(samplePeak, value);
        }
        f.truePeakDbtp = 20.0 * std::log10(truePeak);
        f.samplePeakDbfs = 20.0 * std::log10(samplePeak);
        return f;
    }

    // Public so that the album test can hand the raw states to ebur128_loudness_global_multiple.
    ebur128_state* state;
};

// The meter fed in uneven reads, so that segments and interpolator chunks end mid-read.
std::unique_ptr<LoudnessMeter> measure(const AudioData& audio)
{
    auto meter = std::make_unique<LoudnessMeter>(audio.channels, audio.sampleRate);
    const size_t frames = audio.frames();
    // Chunk sizes run 1, 4, 13, 40, 121, 364, 1093, 1233, 1653 and so on. They always stay between
    // 1 and 2047, so reads end at many different offsets.
    for (size_t at = 0, read = 1; at < frames; at += read, read = read * 3 % 2047 + 1)
    {
        // Only the last read is cut down, to the frames that remain.
        read = std::min(read, frames - at);
        // The samples are interleaved, so frame "at" starts at index at × channels.
        meter->add(audio.samples.data() + at * static_cast<size_t>(audio.channels), static_cast<int>(read));
    }
    return meter;
}

void expectSameFigures(const LoudnessFigures& actual, const LoudnessFigures& expected)
{
    const auto near = [](double a, double e, const char* name) {
        // An infinite expectation, as for silence, needs exact equality, because EXPECT_NEAR would
        // take inf − inf and get NaN.
        if (std::isinf(e))
            EXPECT_EQ(a, e) << name;
        else
            EXPECT_NEAR(a, e, toleranceDb) << name;
    };
    near(actual.integratedLufs, expected.integratedLufs, "integrated loudness");
    near(actual.loudnessRangeLu, expected.loudnessRangeLu, "loudness range");
    near(actual.truePeakDbtp, expected.truePeakDbtp, "true peak");
    near(actual.samplePeakDbfs, expected.samplePeakDbfs, "sample peak");
}

AudioData synthesise(int sampleRate, int channels, double seconds, double (*signal)(int channel, double n))
{
    AudioData audio;
    audio.sampleRate = sampleRate;
    audio.channels = channels;
    const auto frames = static_cast<size_t>(seconds * sampleRate);
    audio.samples.resize(frames * static_cast<size_t>(channels));
    for (size_t n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            audio.samples[n * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                signal(c, static_cast<double>(n));
    return audio;
}

std::vector<fs::path> musicClips()
{
    std::vector<fs::path> clips;
    if (fs::is_directory(PLEXON_AUDIO_DIR))
        for (const auto& entry : fs::directory_iterator(PLEXON_AUDIO_DIR))
            if (entry.path().extension() == ".flac")
                clips.push_back(entry.path());
    // Directory order is unspecified. Sorting fixes the order, which also fixes the gain each
    // track gets in the album test.
    std::sort(clips.begin(), clips.end());
    return clips;
}
} // namespace

TEST(LoudnessMeter, FiguresMatchTheReferenceOnRealMusic)
{
    const auto clips = musicClips();
    if (clips.empty())
        FAIL() << "no test audio at " << PLEXON_AUDIO_DIR;
    for (const fs::path& clip : clips)
    {
        SCOPED_TRACE(clip.filename().string());
        const AudioData audio = readAudio(clip);
        expectSameFigures(measure(audio)->getFigures(), ReferenceMeter(audio).figures(audio.channels));
    }
}

// Signals where an interpolator's details show: peaks between the samples, the overshoot of a
// square's edges at each oversampling factor, and nothing at all.
TEST(LoudnessMeter, FiguresMatchTheReferenceOnSyntheticSignals)
{
    struct Case
    {
        const char* name;
        int sampleRate;
        int channels;
        double seconds;
        double (*signal)(int channel, double n);
    };
    const Case cases[] = {
        // fs/4 at 45 degrees: every sample at 0.707 of a peak of 1 that falls between them.
        {"inter-sample sine 44.1 kHz", 44100, 2, 5.0,
         [](int c, double n) { return std::sin(std::numbers::pi / 2.0 * n + std::numbers::pi / 4.0 + c * 0.3); }},
        {"inter-sample sine 96 kHz", 96000, 1, 5.0,
         [](int, double n) { return 0.5 * std::sin(std::numbers::pi / 2.0 * n + std::numbers::pi / 4.0); }},
        {"full-scale square 44.1 kHz", 44100, 2, 4.0, [](int, double n) { return std::fmod(n, 40.0) < 20.0 ? 1.0 : -1.0; }},
        {"full-scale square 96 kHz", 96000, 2, 4.0, [](int, double n) { return std::fmod(n, 88.0) < 44.0 ? 1.0 : -1.0; }},
        {"full-scale square 192 kHz", 192000, 2, 4.0, [](int, double n) { return std::fmod(n, 100.0) < 50.0 ? 1.0 : -1.0; }},
        {"silence", 48000, 2, 4.0, [](int, double) { return 0.0; }},
        // Loud then 30 dB quieter: both gates and the range's percentiles have work to do.
        {"loud then quiet", 48000, 2, 12.0,
         [](int c, double n) { return (n < 6 * 48000 ? 0.5 : 0.016) * std::sin(2 * std::numbers::pi * (440.0 + 110 * c) * n / 48000); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const AudioData audio = synthesise(c.sampleRate, c.channels, c.seconds, c.signal);
        expectSameFigures(measure(audio)->getFigures(), ReferenceMeter(audio).figures(audio.channels));
    }
}

// An album's loudness from its tracks' kept blocks alone equals the reference's pooled gating.
TEST(GatingBlocks, CombineAsTheReferencePoolsItsMeters)
{
    const auto clips = musicClips();
    if (clips.empty())
        FAIL() << "no test audio at " << PLEXON_AUDIO_DIR;
    std::vector<GatingBlocks> kept;
    std::vector<std::unique_ptr<ReferenceMeter>> references;
    std::vector<ebur128_state*> states;
    for (size_t i = 0; i < clips.size(); ++i)
    {
        AudioData audio = readAudio(clips[i]);
        for (double& x : audio.samples)
            x *= std::pow(10.0, -6.0 * static_cast<double>(i) / 20.0); // tracks far enough apart to gate each other
        // Only the gating blocks are kept; the meter itself is destroyed at the end of the
        // statement.
        kept.push_back(measure(audio)->getGatingBlocks());
        references.push_back(std::make_unique<ReferenceMeter>(audio));
        // These states are borrowed from references, which owns them and must outlive the call
        // below.
        states.push_back(references.back()->state);
    }
    std::vector<const GatingBlocks*> records;
    // The pointers are taken only after kept is complete, since each push_back could have moved
    // its elements.
    for (const GatingBlocks& blocks : kept)
        records.push_back(&blocks);
    double expected = 0.0;
    ebur128_loudness_global_multiple(states.data(), states.size(), &expected);
    // This tolerance is tighter than the per-track 0.05 dB.
    EXPECT_NEAR(GatingBlocks::combinedIntegratedLufs(records), expected, 0.01);
    // An empty album has no blocks, and its loudness is negative infinity.
    EXPECT_EQ(GatingBlocks::combinedIntegratedLufs({}), -HUGE_VAL);
}
