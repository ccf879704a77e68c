#include "TruePeakDetector.h"

#include "QVAssert.h"
#include "VectorClones.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int groupsInHistory = TruePeakDetector::historyLength / TruePeakDetector::factor; // 10

// Largest magnitude within each group of 4 consecutive samples. A NaN never wins a comparison, so
// it is skipped exactly as the sample-by-sample window scan skips it, and every result is a
// non-negative number; the maximum of such values does not depend on the order of comparison.
QV_VECTOR_CLONES void findGroupPeaks(const double* __restrict samples, double* __restrict peaks, int numGroups)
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

// peaks[j] = the largest of |block[4j]| and groups[j .. j + 9], for j = 0 .. numFrames - 1.
QV_VECTOR_CLONES void findWindowPeaks(const double* __restrict groups, const double* __restrict block,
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

TruePeakDetector::TruePeakDetector(int numChannels, const QVLibrary::Processor& owner,
                                   QVLibrary::TPStagedUpsampler::Table table)
    : numChannels(numChannels), upsampler(numChannels, owner, table), upsampled(2), history(2), delayLine(2),
      groupPeaks(groupsInHistory + maxBlock), windowPeaks(maxBlock)
{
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
        upsampled[c].resize(upsampledRoom);
        upsampled[c].clear(upsampledRoom);
    }
}

void TruePeakDetector::upsample(double** channels, int numFrames)
{
    const int length = upsampler.getOutputLength(numFrames, -1);
    for (int c = 0; c < numChannels; ++c)
    {
        upsampled[static_cast<size_t>(c)].resize(length);
        upsampledPointers[c] = upsampled[static_cast<size_t>(c)].getData();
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
    const double* block = upsampled[static_cast<size_t>(channel)].getData();
    // Groups -10 .. -1 come from the history, groups 0 .. numFrames - 2 from the block; the last
    // window (j = numFrames - 1) ends at sample 4 (numFrames - 1), which is final.
    findGroupPeaks(history[static_cast<size_t>(channel)].getData(), groupPeaks.data(), groupsInHistory);
    findGroupPeaks(block, groupPeaks.data() + groupsInHistory, numFrames - 1);
    findWindowPeaks(groupPeaks.data(), block, windowPeaks.data(), numFrames);
    return windowPeaks.data();
}

void TruePeakDetector::appendHistory(int channel, int numFrames)
{
    const int fresh = factor * numFrames;
    double* past = history[static_cast<size_t>(channel)].getData();
    const double* block = upsampled[static_cast<size_t>(channel)].getData();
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
    QV_ASSERT_TEXT(line.getSize() == getLatency(), "delayLine[channel].getSize() == getLatency()",
                   "Delay line not set up properly: TruePeakDetector");
    remainder = (upsampler.getLatency() + factor * lookahead) % factor;
    return line;
}

bool TruePeakDetector::isAtRest() const
{
    if (!upsampler.isAtRest())
        return false;
    for (size_t c = 0; c < delayLine.size(); ++c)
        if (!delayLine[c].isSilent() || !history[c].holdsOnlyFillValue() || !upsampled[c].holdsOnlyFillValue())
            return false;
    return true;
}
