#include "TruePeakDetector.h"

#include "PlexonAssert.h"
#include "VectorClones.h"

#include <algorithm>
#include <cmath>

namespace plexon
{

namespace
{
constexpr int groupsInHistory = TruePeakDetector::historyLength / TruePeakDetector::factor; // 10

// Largest magnitude within each group of 4 consecutive samples. A NaN never wins a comparison, so
// it is skipped exactly as the sample-by-sample window scan skips it, and every result is a
// non-negative number; the maximum of such values does not depend on the order of comparison.
PLEXON_VECTOR_CLONES void findGroupPeaks(const double* __restrict samples, double* __restrict peaks, int numGroups)
{
    static_assert(TruePeakDetector::factor == 4);
    for (int k = 0; k < numGroups; ++k)
    {
        double peak = 0.0;
        for (int i = 0; i < 4; ++i)
        {
            const double a = std::abs(samples[4 * k + i]);
            peak = peak < a ? a : peak;
        }
        peaks[k] = peak;
    }
}

// magnitudes[i] = |samples[i]|, or, where that is a local maximum of the magnitude, the magnitude
// of the vertex of the parabola through samples[i - 1], samples[i], samples[i + 1], which lies
// within half a sample of i; for i = 1 .. count - 2 (the ends keep their magnitude).
PLEXON_VECTOR_CLONES void refineMagnitudes(const double* __restrict samples, double* __restrict magnitudes, int count)
{
    if (count < 1)
        return;
    magnitudes[0] = std::abs(samples[0]);
    for (int i = 1; i < count - 1; ++i)
    {
        const double a = samples[i - 1];
        const double b = samples[i];
        const double c = samples[i + 1];
        const double magnitude = std::abs(b);
        const double curvature = a - 2.0 * b + c;
        const double slope = a - c;
        // Every sample gets the vertex computed and the choice made with bit masks, not branches,
        // so that the loop vectorises; elsewhere the divisor is 8, which nothing can trap on.
        const bool extremum = (magnitude >= std::abs(a)) & (magnitude >= std::abs(c)) & (curvature != 0.0);
        const double vertex = std::abs(b - slope * slope / (8.0 * blend(extremum, curvature, 1.0)));
        magnitudes[i] = blend(extremum & (vertex > magnitude), vertex, magnitude);
    }
    if (count > 1)
        magnitudes[count - 1] = std::abs(samples[count - 1]);
}

// peaks[j] = the largest of |block[4j]| and groups[j .. j + 9], for j = 0 .. numFrames - 1.
PLEXON_VECTOR_CLONES void findWindowPeaks(const double* __restrict groups, const double* __restrict block,
                                      double* __restrict peaks, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
    {
        const double a = std::abs(block[4 * j]);
        double peak = 0.0 < a ? a : 0.0;
        for (int k = 0; k < groupsInHistory; ++k)
            peak = peak < groups[j + k] ? groups[j + k] : peak;
        peaks[j] = peak;
    }
}
} // namespace

TruePeakDetector::TruePeakDetector(int numChannels, const Processor& owner,
                                   TruePeakUpsampler::Table table)
    : numChannels(numChannels), upsampler(numChannels, owner, table), upsampled(2), history(2), delayLine(2),
      groupPeaks(groupsInHistory + maxBlock), windowPeaks(maxBlock),
      refinePeaks(table == TruePeakUpsampler::Table::fullBand)
{
    if (refinePeaks)
    {
        refined.resize(1 + historyLength + factor * maxBlock);
        beforeHistory.resize(static_cast<size_t>(numChannels));
    }
    latency = computeLatency();
}

int TruePeakDetector::computeLatency()
{
    return (upsampler.getLatency() + factor * lookahead) / factor;
}

void TruePeakDetector::prepare()
{
    upsampler.prepareResampler();
    latency = computeLatency();
    const int upsampledRoom = upsampler.getOutputLength(maxBlock, -1);
    for (size_t c = 0; c < delayLine.size(); ++c)
    {
        delayLine[c].setSize(latency, true);
        history[c].resize(historyLength);
        history[c].clear(historyLength);
        if (c < beforeHistory.size())
            beforeHistory[c] = 0.0;
        upsampled[c].resize(upsampledOffset + upsampledRoom);
        upsampled[c].clear(upsampledOffset + upsampledRoom);
    }
}

void TruePeakDetector::upsample(double** channels, int numFrames)
{
    const int length = upsampler.getOutputLength(numFrames, -1);
    for (int c = 0; c < numChannels; ++c)
    {
        upsampled[static_cast<size_t>(c)].resize(upsampledOffset + length);
        upsampledPointers[c] = upsampled[static_cast<size_t>(c)].getData() + upsampledOffset;
    }
    upsampler.resample(channels, upsampledPointers, numFrames);
}

const double* TruePeakDetector::computeWindowPeaks(int channel, int numFrames)
{
    if (numFrames < 1)
        return windowPeaks.data();
    // Longer blocks than maxBlock grow the buffers, as upsample grows its own.
    if (static_cast<size_t>(numFrames) > windowPeaks.size())
    {
        windowPeaks.resize(static_cast<size_t>(numFrames));
        groupPeaks.resize(static_cast<size_t>(groupsInHistory + numFrames));
    }
    const double* block = getUpsampled(channel);
    const double* past = history[static_cast<size_t>(channel)].getData();
    if (refinePeaks)
    {
        // The refined magnitudes of history and block side by side, read as history and block
        // below (magnitudes are their own absolute values). Every sample a window reads has both
        // neighbours, whatever the block boundaries: the history's first one has the sample before
        // it, and sample 4 (numFrames - 1) + 1 is final, so the last window's end has its own.
        // The sample before the history and the history go into the room before the block.
        const int count = 1 + historyLength + factor * numFrames;
        if (static_cast<size_t>(count) > refined.size())
            refined.resize(static_cast<size_t>(count));
        double* joined = upsampled[static_cast<size_t>(channel)].getData();
        joined[0] = beforeHistory[static_cast<size_t>(channel)];
        std::copy(past, past + historyLength, joined + 1);
        refineMagnitudes(joined, refined.data(), count);
        past = refined.data() + 1;
        block = refined.data() + 1 + historyLength;
    }
    // Groups -10 .. -1 come from the history, groups 0 .. numFrames - 2 from the block; the last
    // window (j = numFrames - 1) ends at sample 4 (numFrames - 1), which is final.
    findGroupPeaks(past, groupPeaks.data(), groupsInHistory);
    findGroupPeaks(block, groupPeaks.data() + groupsInHistory, numFrames - 1);
    findWindowPeaks(groupPeaks.data(), block, windowPeaks.data(), numFrames);
    return windowPeaks.data();
}

void TruePeakDetector::appendHistory(int channel, int numFrames)
{
    const int fresh = factor * numFrames;
    double* past = history[static_cast<size_t>(channel)].getData();
    const double* block = getUpsampled(channel);
    if (refinePeaks && fresh > 0)
        beforeHistory[static_cast<size_t>(channel)] = fresh > historyLength ? block[fresh - historyLength - 1] : past[fresh - 1];
    if (fresh >= historyLength)
    {
        std::copy(block + fresh - historyLength, block + fresh, past);
        return;
    }
    std::copy(past + fresh, past + historyLength, past);
    std::copy(block, block + fresh, past + historyLength - fresh);
}

DelayLine& TruePeakDetector::getDelayLine(int channel, int& remainder)
{
    DelayLine& line = delayLine[static_cast<size_t>(channel)];
    PLEXON_ASSERT(line.getSize() == getLatency(), "Delay line not set up properly: TruePeakDetector");
    remainder = (upsampler.getLatency() + factor * lookahead) % factor;
    return line;
}

bool TruePeakDetector::isAtRest() const
{
    if (!upsampler.isAtRest())
        return false;
    for (size_t c = 0; c < delayLine.size(); ++c)
    {
        // The room before the block is scratch.
        const SampleVector& buffer = upsampled[c];
        const bool blockSilent = buffer.getSize() <= upsampledOffset ||
                                 std::all_of(buffer.getData() + upsampledOffset, buffer.getData() + buffer.getSize(),
                                             [](double v) { return v == 0.0; });
        if (!delayLine[c].isSilent() || !history[c].holdsOnlyFillValue() || !blockSilent)
            return false;
    }
    return true;
}

} // namespace plexon
