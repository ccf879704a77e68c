#pragma once

#include "BlockSize.h"
#include "DelayLine.h"
#include "Processor.h"
#include "SampleVector.h"
#include "TruePeakUpsampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plexon
{

// True-peak measurement with look-ahead: each block is upsampled 4x, and the peak around a sample
// is the largest magnitude among the 41 upsampled samples spanning `lookahead` (5) input samples
// on either side of it. Since the upsampler delays by F samples of the high rate (20 or 48), the
// caller delays its audio by D = (F + 4 * lookahead) / 4 input samples (10 from 88200 Hz, 17 below)
// through the per-channel delay lines, so that the window around input index j of a block is
// centred on the sample leaving the delay line at j.
//
// With the full-band table the detector also refines its peaks: around each upsampled sample whose
// magnitude is a local maximum, the parabola through it and its two neighbours gives the peak
// between the upsampled samples. A sine is sampled 4x at 44.1 kHz at most 0.71 rad apart at
// 20 kHz, where the largest sample can read 0.56 dB low; the parabola's vertex reads within a few
// hundredths of a dB of it, so a ceiling holds for any meter's sampling grid.
//
// Use per block (at most 1024 frames): upsample, then for each j getWindowPeak(c, j) next to the
// delay line's tick, then appendHistory(c, n) for every channel.
// Buffers are empty until the first prepare, which must come before the first block.
// Threads: construction and prepare allocate; the rest runs on the audio thread without allocating.
class TruePeakDetector
{
public:
    static constexpr int lookahead = 5;                                                  // input samples
    static constexpr int factor = TruePeakUpsampler::truePeakFactor;          // 4
    static constexpr int historyLength = 2 * factor * lookahead;                         // 40 upsampled samples
    static constexpr int maxBlock = maxBlockFrames;                                               // input samples
    static constexpr double highRateThreshold = TruePeakUpsampler::highRateThreshold; // Hz

    // owner: the processor whose sample rate selects the filter; it owns this detector. The filter
    // for the owner's current rate is loaded at once.
    TruePeakDetector(int numChannels, const Processor& owner,
                     TruePeakUpsampler::Table table = TruePeakUpsampler::Table::byRate);

    TruePeakDetector(const TruePeakDetector&) = delete;
    TruePeakDetector& operator=(const TruePeakDetector&) = delete;

    // Reloads the filter for the owner's rate and clears every buffer; the delay lines get D samples.
    void prepare();

    // D, in input samples.
    int getLatency() const noexcept { return latency; }
    int getNumChannels() const noexcept { return numChannels; }

    // Upsamples numFrames samples of every channel into the upsampled buffers (input unchanged).
    void upsample(double** channels, int numFrames);
    // The current block's upsampled samples; 4 * numFrames of them are final.
    const double* getUpsampled(int channel) const
    {
        return upsampled[static_cast<size_t>(channel)].getData() + upsampledOffset;
    }

    // Largest magnitude among upsampled indices 4j - 40 .. 4j of the current block; negative
    // indices read the history window (index -1 is its last sample).
    double getWindowPeak(int channel, int j) const noexcept
    {
        const double* block = getUpsampled(channel);
        const double* past = history[static_cast<size_t>(channel)].getData();
        const int last = factor * j;
        const int first = last - historyLength;
        double peak = 0.0;
        for (int i = first; i < 0; ++i)
            peak = std::max(peak, std::abs(past[historyLength + i]));
        for (int i = std::max(first, 0); i <= last; ++i)
            peak = std::max(peak, std::abs(block[i]));
        return peak;
    }

    // getWindowPeak(channel, j) for j = 0 .. numFrames - 1, bit for bit (refined instead with the
    // full-band table), computed for the whole block at once: the window of j is the groups of 4
    // upsampled samples 4j - 40 .. 4j - 1 (ten whole groups, the first ones from the history)
    // plus sample 4j, so each group's largest magnitude is found once and shared by ten windows.
    // The array belongs to the detector and is overwritten by the next call. Call after upsample
    // and before appendHistory.
    const double* computeWindowPeaks(int channel, int numFrames);

    // Keeps the last 40 upsampled samples once a block of numFrames input samples is done.
    void appendHistory(int channel, int numFrames);
    const SampleVector& getHistory(int channel) const { return history[static_cast<size_t>(channel)]; }

    // The channel's delay line of D samples; remainder receives (F + 4 * lookahead) mod 4, which is
    // 0 with the padded filters. Raises an assertion failure when the line is not D samples long.
    DelayLine& getDelayLine(int channel, int& remainder);

    TruePeakUpsampler& getUpsampler() noexcept { return upsampler; }

    // True when the upsampler, the buffers and the delay lines hold nothing but zeros.
    bool isAtRest() const;

private:
    int computeLatency();

    int numChannels;
    TruePeakUpsampler upsampler;
    int latency = 0;
    // Per channel: room for the sample before the history and the history, then the upsampled
    // block ((T - 1) + 4 * maxBlock), so that the peaks can be refined over all three in place.
    static constexpr int upsampledOffset = 1 + historyLength;
    std::vector<SampleVector> upsampled;
    std::vector<SampleVector> history;   // per channel, historyLength
    std::vector<DelayLine> delayLine;    // per channel, latency
    std::vector<double> groupPeaks;      // historyLength / factor + maxBlock
    std::vector<double> windowPeaks;     // maxBlock
    bool refinePeaks = false;            // the full-band table
    std::vector<double> beforeHistory;   // per channel, the upsampled sample before the history
    std::vector<double> refined;         // refined magnitudes of joined
    double* upsampledPointers[2] = {};
};

} // namespace plexon
