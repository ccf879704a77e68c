#include "AllocationGuard.h"
#include "ErrorText.h"
#include "StubProcessor.h"
#include "TruePeakDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using plexon::TruePeakDetector;

namespace
{

// Runs `signal` (one channel; the second channel gets `other`) through the detector in the given
// block lengths, cycling through them, and returns the window peak for every input index.
std::vector<double> windowPeaks(TruePeakDetector& detector, std::vector<double> signal, std::vector<double> other,
                                const std::vector<int>& blockLengths, long* allocations = nullptr)
{
    std::vector<double> peaks(signal.size());
    AllocationGuard guard;
    size_t start = 0;
    for (size_t b = 0; start < signal.size(); ++b)
    {
        const int n = std::min(blockLengths[b % blockLengths.size()], static_cast<int>(signal.size() - start));
        double* channels[2] = {signal.data() + start, other.data() + start};
        detector.upsample(channels, n);
        for (int j = 0; j < n; ++j)
            peaks[start + static_cast<size_t>(j)] = detector.getWindowPeak(0, j);
        detector.appendHistory(0, n);
        detector.appendHistory(1, n);
        start += static_cast<size_t>(n);
    }
    if (allocations != nullptr)
        *allocations = guard.getAllocationCount();
    return peaks;
}

// Feeds left and right to the detector in blocks of the given lengths, cycling through them; after
// each block's upsampling, check(start, n) looks at it before the history moves on.
template <typename Check>
void runInBlocks(TruePeakDetector& detector, std::vector<double>& left, std::vector<double>& right,
                 const std::vector<int>& lengths, Check check)
{
    size_t start = 0;
    for (size_t b = 0; start < left.size(); ++b)
    {
        const int n = std::min(lengths[b % lengths.size()], static_cast<int>(left.size() - start));
        double* channels[2] = {left.data() + start, right.data() + start};
        detector.upsample(channels, n);
        check(start, n);
        detector.appendHistory(0, n);
        detector.appendHistory(1, n);
        start += static_cast<size_t>(n);
    }
}

} // namespace

TEST(TruePeakDetector, FilterAndLatencyFollowTheOwnersRate)
{
    struct Case
    {
        double fs;
        int filterLatency;
        int loadedLength;
        int detectorLatency;
    };
    const Case cases[] = {{96000.0, 20, 38, 10}, {88200.0, 20, 38, 10}, {88199.0, 48, 96, 17}, {44100.0, 48, 96, 17}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fs);
        StubProcessor owner(2);
        owner.setSampleRate(c.fs);
        TruePeakDetector detector(2, owner);
        detector.prepare();
        auto& up = detector.getUpsampler();
        EXPECT_EQ(up.getFactor(), 4);
        EXPECT_EQ(up.getLatency(), c.filterLatency);
        EXPECT_EQ(up.getFilter().getImpulseResponse(0).getSize(), c.loadedLength);
        EXPECT_EQ(detector.getLatency(), c.detectorLatency);
        int remainder = -1;
        EXPECT_EQ(detector.getDelayLine(1, remainder).getSize(), c.detectorLatency);
        EXPECT_EQ(remainder, 0);
        EXPECT_EQ(detector.getHistory(0).getSize(), 40);
        EXPECT_EQ(up.getName(-1), "TP TruePeak Detector (4x)");
    }
}

TEST(TruePeakDetector, DelayLineCheckFailsBeforePreparation)
{
    StubProcessor owner(1);
    owner.setSampleRate(44100.0);
    TruePeakDetector detector(1, owner);
    int remainder = 0;
    EXPECT_EQ(errorText([&] { detector.getDelayLine(0, remainder); }),
              assertionText("Delay line not set up properly: TruePeakDetector",
                            "line.getSize() == getLatency()"));
}

// An isolated impulse at input index m leaves the delay line at m + D; the window of index j
// holds the interpolated impulse's centre exactly for j = m + D - 5 .. m + D + 5, whatever the
// block boundaries (short blocks move the history, long ones replace it).
TEST(TruePeakDetector, WindowSpansFiveInputSamplesAroundTheDelayedSample)
{
    for (double fs : {44100.0, 96000.0})
    {
        SCOPED_TRACE(fs);
        StubProcessor owner(2);
        owner.setSampleRate(fs);
        TruePeakDetector detector(2, owner);
        detector.prepare();
        const int delay = detector.getLatency();

        const auto& response = detector.getUpsampler().getFilter().getImpulseResponse(0);
        double centreValue = 0.0;
        for (int t = 0; t < response.getSize(); ++t)
            centreValue = std::max(centreValue, 4.0 * std::abs(response.at(t)));

        for (int m : {0, 3, 37, 1030})
        {
            SCOPED_TRACE(m);
            std::vector<double> signal(1200, 0.0);
            signal[static_cast<size_t>(m)] = -1.0;
            std::vector<double> other(1200, 0.25); // the second channel must not leak into the first
            detector.prepare();
            long allocations = -1;
            const auto peaks = windowPeaks(detector, signal, other, {1, 3, 9, 10, 11, 1024, 2, 300}, &allocations);
            EXPECT_EQ(allocations, 0);
            for (int j = 0; j < static_cast<int>(peaks.size()); ++j)
            {
                const bool inside = j >= m + delay - 5 && j <= m + delay + 5;
                if (inside)
                    EXPECT_EQ(peaks[static_cast<size_t>(j)], centreValue) << "index " << j;
                else
                    EXPECT_LT(peaks[static_cast<size_t>(j)], centreValue) << "index " << j;
            }
        }
    }
}

// The reading of a steady sine never lies more than 0.1 dB above its amplitude, and never more
// than 0.7 dB below it (0.2 dB up to 10 kHz), at random phases from 100 Hz to 20 kHz.
TEST(TruePeakDetector, ReadsTheTruePeakOfSinesWithinTolerance)
{
    constexpr double maxOverDb = 0.1;
    constexpr double maxUnderDb = 0.7;
    constexpr double maxUnderTo10kHzDb = 0.2;
    constexpr double amplitude = 0.8;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> randomPhase(0.0, 2.0 * std::numbers::pi);
    for (double fs : {44100.0, 96000.0})
    {
        StubProcessor owner(2);
        owner.setSampleRate(fs);
        TruePeakDetector detector(2, owner);
        for (double hz = 100.0; hz <= 20000.0; hz *= 1.07)
            for (int trial = 0; trial < 3; ++trial)
            {
                const double phase = randomPhase(rng);
                std::vector<double> signal(4096), other(4096, 0.0);
                for (size_t n = 0; n < signal.size(); ++n)
                    signal[n] = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / fs + phase);
                detector.prepare();
                const auto peaks = windowPeaks(detector, signal, other, {512});
                // Skip the filter's start-up: it has settled once the window is past the first samples.
                const double reading = *std::max_element(peaks.begin() + 64, peaks.end());
                const double errorDb = 20.0 * std::log10(reading / amplitude);
                EXPECT_LE(errorDb, maxOverDb) << fs << " Hz rate, " << hz << " Hz, phase " << phase;
                EXPECT_GE(errorDb, hz <= 10000.0 ? -maxUnderTo10kHzDb : -maxUnderDb)
                    << fs << " Hz rate, " << hz << " Hz, phase " << phase;
            }
    }
}

// The full-band detector serves a ceiling: its 95-tap table at every rate and the parabola
// through each local maximum read a sine within 0.1 dB at any phase, up to 18 kHz at 44.1 kHz
// (its filter falls off above) and up to 20 kHz from 48 kHz.
TEST(TruePeakDetector, FullBandReadsSinesWithinATenthOfADecibelAtAnyPhase)
{
    constexpr double maxErrorDb = 0.1;
    constexpr double amplitude = 0.8;
    constexpr int frames = 2048;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> randomPhase(0.0, 2.0 * std::numbers::pi);
    for (double fs : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
    {
        StubProcessor owner(2);
        owner.setSampleRate(fs);
        TruePeakDetector detector(2, owner, plexon::TruePeakUpsampler::Table::fullBand);
        const double top = fs < 48000.0 ? 18000.0 : 20000.0;
        for (double hz = 1000.0; hz <= top * 1.0001; hz += 500.0)
            for (int trial = 0; trial < 4; ++trial)
            {
                const double phase = randomPhase(rng);
                std::vector<double> signal(frames), other(frames, 0.0);
                for (size_t n = 0; n < signal.size(); ++n)
                    signal[n] = amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / fs + phase);
                detector.prepare();
                double* channels[2] = {signal.data(), other.data()};
                detector.upsample(channels, frames);
                const double* peaks = detector.computeWindowPeaks(0, frames);
                // Past the filter's start-up.
                const double reading = *std::max_element(peaks + 64, peaks + frames);
                const double errorDb = 20.0 * std::log10(reading / amplitude);
                EXPECT_NEAR(errorDb, 0.0, maxErrorDb) << fs << " Hz rate, " << hz << " Hz, phase " << phase;
            }
    }
}

// The block computation shares group maxima between windows; it must reproduce the direct scan of
// every window bit for bit, across block lengths that cut the history at every offset and with
// infinities and NaNs (skipped by the scan) in the upsampled signal.
TEST(TruePeakDetector, BlockWindowPeaksEqualTheDirectScanBitForBit)
{
    for (double fs : {44100.0, 96000.0})
    {
        SCOPED_TRACE(fs);
        StubProcessor owner(2);
        owner.setSampleRate(fs);
        TruePeakDetector detector(2, owner);
        detector.prepare();
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        std::vector<double> left(6000), right(6000);
        for (size_t n = 0; n < left.size(); ++n)
        {
            left[n] = noise(rng) * (n % 700 < 350 ? 1.0 : 1e-3);
            right[n] = 0.5 * noise(rng);
        }
        left[2000] = 0.0;
        left[5000] = std::numeric_limits<double>::infinity();
        right[5500] = std::numeric_limits<double>::quiet_NaN();

        runInBlocks(detector, left, right, {1, 3, 9, 10, 11, 1024, 2, 300, 1023, 17, 40, 7}, [&](size_t start, int n) {
            for (int c = 0; c < 2; ++c)
            {
                const double* peaks = detector.computeWindowPeaks(c, n);
                for (int j = 0; j < n; ++j)
                {
                    const double expected = detector.getWindowPeak(c, j);
                    ASSERT_EQ(std::memcmp(&peaks[j], &expected, sizeof(double)), 0)
                        << "channel " << c << ", index " << start + static_cast<size_t>(j) << ": " << peaks[j]
                        << " instead of " << expected;
                }
            }
        });
    }
}

// With the full-band table each window reads the largest refined magnitude among its 41 upsampled
// samples: where a magnitude is a local maximum, the vertex of the parabola through it and its two
// neighbours, if that lies higher. The reference keeps the whole upsampled stream and refines every
// window directly, so any sample refined with the wrong neighbours, any vertex taken where the
// sample is no local maximum (the noise dips by 60 dB, making sharp corners) or any block boundary
// mishandled shows. Vertices agree within rounding: the formula is rearranged here.
TEST(TruePeakDetector, FullBandWindowPeaksAreTheHighestParabolaVerticesOfTheWindow)
{
    constexpr double relativeTolerance = 1e-13;
    StubProcessor owner(2);
    owner.setSampleRate(44100.0);
    TruePeakDetector detector(2, owner, plexon::TruePeakUpsampler::Table::fullBand);
    detector.prepare();
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<double> left(5000), right(5000);
    for (size_t n = 0; n < left.size(); ++n)
    {
        left[n] = noise(rng) * (n % 600 < 300 ? 1.0 : 1e-3);
        right[n] = 0.7 * std::sin(0.9 * static_cast<double>(n)) + 0.01 * noise(rng);
    }

    const auto refined = [](const std::vector<double>& s, long i) {
        const auto at = [&](long k) { return k < 0 ? 0.0 : s[static_cast<size_t>(k)]; };
        const double a = at(i - 1), b = at(i), c = at(i + 1);
        const double magnitude = std::abs(b);
        if (magnitude < std::abs(a) || magnitude < std::abs(c) || a + c == 2.0 * b)
            return magnitude;
        const double offset = (a - c) / (2.0 * (a - 2.0 * b + c)); // vertex, in samples from b
        return std::max(magnitude, std::abs(b - 0.25 * (a - c) * offset));
    };

    std::vector<double> stream[2];
    runInBlocks(detector, left, right, {1, 1024, 3, 10, 11, 2, 517, 40, 9}, [&](size_t start, int n) {
        for (int c = 0; c < 2; ++c)
        {
            const double* upsampled = detector.getUpsampled(c);
            stream[c].insert(stream[c].end(), upsampled, upsampled + TruePeakDetector::factor * n);
            const double* peaks = detector.computeWindowPeaks(c, n);
            for (int j = 0; j < n; ++j)
            {
                const long last = TruePeakDetector::factor * static_cast<long>(start + static_cast<size_t>(j));
                double expected = 0.0;
                for (long i = last - TruePeakDetector::historyLength; i <= last; ++i)
                    expected = std::max(expected, refined(stream[c], i));
                ASSERT_NEAR(peaks[j], expected, relativeTolerance * expected)
                    << "channel " << c << ", index " << start + static_cast<size_t>(j);
            }
        }
    });
}
