#include "TruePeakDetector.h"

#include "QVAssert.h"

#include <algorithm>

TruePeakDetector::TruePeakDetector(int numChannels, const QVLibrary::Processor& owner)
    : numChannels(numChannels), upsampler(numChannels, owner), upsampled(2), history(2), delayLine(2)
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
