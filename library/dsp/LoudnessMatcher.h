#pragma once

#include "KWeightingFilter.h"
#include "LinearRamp.h"

#include <vector>

namespace plexon
{

// Measures the loudness of a processed stereo signal against its unprocessed reference and lowers
// the processed one by the difference, so that the two can be compared at equal loudness.
// Loudness is the BS.1770 K-weighted mean square (both channels weighted 1) over the last
// windowSeconds, built from blocks of blockSeconds. A block counts only when both signals are
// above the absolute gate (-70 LUFS): silence in either says nothing about the difference, and
// with no counted block in the window the difference holds its last value. The difference
// (processed - reference, LU) is smoothed by a one-pole of smoothingSeconds per block, starting at
// the first measured value, and the gain moves in a straight line across each block, so it never
// steps and never pumps with the programme. The gain only ever lowers: a quieter processed signal
// is left as it is.
// Latency: 0.
// Threads: prepare off the audio thread or under the owner's callback lock; setActive, process and
// the queries on the audio thread. Nothing here allocates after prepare.
class LoudnessMatcher
{
public:
    static constexpr int maxChannels = 2;
    static constexpr double blockSeconds = 0.1;
    static constexpr double windowSeconds = 3.0;
    static constexpr double smoothingSeconds = 1.0;
    static constexpr double absoluteGateLufs = -70.0;

    // Sizes every buffer for the rate (Hz) and starts the measurement afresh at unity gain.
    void prepare(double sampleRate, int numChannels);

    // On: the measurement starts afresh and the gain follows it. Off: the gain returns to unity
    // within one block (blockSeconds), after which process leaves the signal untouched (see isIdle).
    void setActive(bool active);
    bool isActive() const noexcept { return active; }
    // True when off and back at unity gain: process would change nothing.
    bool isIdle() const noexcept { return !active && !gain.isRamping() && gain.getTarget() == 1.0; }

    // Measures reference and processed (numFrames samples per channel, time-aligned), then scales
    // processed by the matching gain.
    void process(const double* const* reference, double** processed, int numFrames) noexcept;

    // Forgets the measurement (difference 0 LU, unity gain).
    void reset() noexcept;
    // While active: takes differenceLu as the measurement so far and moves the gain to it, so that
    // a matcher which replaces another (a new rate, a rebuilt engine) goes on at the level already
    // matched instead of starting a block or two at the full processed loudness. The measurement
    // then moves on from there. atOnce: before any sample has been played (a jump cannot click);
    // otherwise the gain ramps over one block. Ignored while off or for a non-finite value.
    void continueFrom(double differenceLu, bool atOnce) noexcept;
    // True once a block has counted since the last reset: getDifference is a measurement.
    bool hasMeasurement() const noexcept { return measured; }

    // Smoothed loudness difference, processed - reference (LU); 0 before the first counted block.
    double getDifference() const noexcept { return smoothedDifference; }
    // Windowed loudness (LUFS) of each signal over the counted blocks; -infinity with none.
    double getReferenceLoudness() const noexcept { return windowLoudness(referenceBlocks); }
    double getProcessedLoudness() const noexcept { return windowLoudness(processedBlocks); }

private:
    void finishBlock() noexcept;
    static double gainForDifference(double differenceLu) noexcept;
    static double toLufs(double meanSquare) noexcept;
    // LUFS over the counted blocks of one signal's window.
    double windowLoudness(const std::vector<double>& blocks) const noexcept;

    KWeightingFilter referenceFilter[maxChannels], processedFilter[maxChannels];
    int channels = 0;
    int blockLength = 1; // samples
    int blockFill = 0;   // samples in the current block
    double referenceSum = 0.0, processedSum = 0.0; // K-weighted squares of the current block

    // The last window of blocks, as mean squares; a block that did not count holds 0 in both.
    std::vector<double> referenceBlocks, processedBlocks;
    std::vector<char> blockCounted;
    int nextBlock = 0;
    double smoothingFactor = 0.0; // per block
    double smoothedDifference = 0.0;
    bool measured = false;
    bool active = false;
    LinearRamp gain; // linear factor
};

} // namespace plexon
