/*
 * Drives every FLAC clip in the test audio folder 12 dB into a true-peak soft clipper with a -1 dB
 * threshold, then checks the result two ways. The clipper works in place on the clip's left and
 * right vectors, in blocks of 1024 frames. Afterwards the largest absolute sample must not pass
 * the linear ceiling. An independent LoudnessMeter, fed the same output interleaved, must also
 * read a true peak less than 0.5 dB above that ceiling. A folder without FLAC files fails the
 * test.
 */
#include "LoudnessMeter.h"
#include "ToolTestSupport.h"
#include "TruePeakSoftClipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

using plexon::TruePeakSoftClipper;

namespace
{
// 12 dB is a linear factor of 10^(12/20) ≈ 3.98, applied to every sample before clipping.
constexpr double driveDb = 12.0;
// As a linear ceiling this is 10^(-1/20) ≈ 0.891.
constexpr double ceilingDb = -1.0;

struct Clip
{
    std::vector<double> left, right;
    double sampleRate = 0.0;
};

Clip readStereo(const std::filesystem::path& path)
{
    const AudioData audio = readAudio(path);
    EXPECT_EQ(audio.channels, 2);
    Clip clip;
    clip.sampleRate = audio.sampleRate;
    for (size_t i = 0; i < audio.frames(); ++i)
    {
        clip.left.push_back(audio.at(i, 0));
        // With two channels this reads channel 1. A mono file would read channel 0 again, so the
        // clip still gets two equal channels after the EXPECT above has recorded the failure.
        clip.right.push_back(audio.at(i, 1 % audio.channels));
    }
    return clip;
}

// Real music driven 12 dB into the clipper at a -1 dB threshold: no output sample may exceed
// -1 dBFS, and the true peak an independent meter reads stays within half a dB of it.
TEST(TruePeakSoftClipper, CeilingHoldsOnRealMusicDrivenHot)
{
    const std::filesystem::path folder = PLEXON_AUDIO_DIR;
    if (!std::filesystem::is_directory(folder))
        FAIL() << "no test audio at " << folder;

    int clips = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().extension() != ".flac")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        Clip clip = readStereo(entry.path());
        ++clips;

        // A new clipper for each file, so no state carries from one clip into the next.
        TruePeakSoftClipper clipper(2);
        clipper.setSampleRate(clip.sampleRate);
        clipper.setParameter(TruePeakSoftClipper::Parameter::threshold, ceilingDb);
        // With the output gain at 0, the threshold itself is the ceiling the checks below hold the
        // output to.
        clipper.setParameter(TruePeakSoftClipper::Parameter::outputGain, 0.0);
        const double drive = std::pow(10.0, driveDb / 20.0);
        for (auto* channel : {&clip.left, &clip.right})
            for (auto& x : *channel)
                x *= drive;

        const int frames = static_cast<int>(clip.left.size());
        // The pointers point into the vectors themselves, so process overwrites the clip. The last
        // block is shorter: 2500 frames run as 1024, 1024 and 452.
        for (int start = 0; start < frames; start += 1024)
        {
            double* block[] = {clip.left.data() + start, clip.right.data() + start};
            clipper.process(block, std::min(1024, frames - start));
        }

        const double ceiling = std::pow(10.0, ceilingDb / 20.0);
        double samplePeak = 0.0;
        for (auto* channel : {&clip.left, &clip.right})
            for (double x : *channel)
                samplePeak = std::max(samplePeak, std::abs(x));
        // The 1e-12 relative allowance only absorbs rounding in the comparison with the linear
        // ceiling.
        EXPECT_LE(samplePeak, ceiling * (1.0 + 1e-12));

        LoudnessMeter meter(2, static_cast<int>(clip.sampleRate));
        std::vector<double> interleaved(static_cast<size_t>(frames) * 2);
        for (int i = 0; i < frames; ++i)
        {
            interleaved[static_cast<size_t>(2 * i)] = clip.left[static_cast<size_t>(i)];
            interleaved[static_cast<size_t>(2 * i + 1)] = clip.right[static_cast<size_t>(i)];
        }
        meter.add(interleaved.data(), frames);
        const double truePeakDb = meter.getFigures().truePeakDbtp;
        std::printf("%s: sample peak %.3f dBFS, true peak %.3f dBTP (overshoot %.3f dB)\n",
                    entry.path().filename().c_str(), 20.0 * std::log10(samplePeak), truePeakDb, truePeakDb - ceilingDb);
        // The reading is strict: an overshoot of exactly 0.5 dB fails.
        EXPECT_LT(truePeakDb - ceilingDb, 0.5);
    }
    // Fails a run in which every file in the folder was skipped for its extension.
    EXPECT_GT(clips, 0);
}

} // namespace
