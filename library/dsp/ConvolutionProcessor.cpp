#include "ConvolutionProcessor.h"

#include "FiniteSamples.h"
#include "PlexonAssert.h"
#include "PolyPhaseKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plexon
{

namespace
{
// Responses are stored for at least two channels, so a mono processor accepts a stereo load.
int channelRoom(int numChannels)
{
    return std::max(numChannels, 2);
}
} // namespace

ConvolutionProcessor::ConvolutionProcessor(int numChannels, int numParameters, int numChildren)
    : HierarchicalProcessor(numChannels, numParameters, numChildren)
{
    const int room = channelRoom(numChannels);
    impulseResponse.resize(static_cast<size_t>(room));
    effectiveLength.assign(static_cast<size_t>(room), 0);
    effectiveStart.assign(static_cast<size_t>(room), 0);
    leadDelay.resize(static_cast<size_t>(room));
    for (int c = 0; c < room; ++c)
        convolver.push_back(std::make_unique<PartitionedConvolver>());
}

void ConvolutionProcessor::checkChannel(int channel) const
{
    PLEXON_ASSERT(channel >= 0 && channel < static_cast<int>(impulseResponse.size()),
              "Invalid channel: " << channel << " (Size: " << impulseResponse.size() << ")");
}

const SampleVector& ConvolutionProcessor::getImpulseResponse(int channel) const
{
    checkChannel(channel);
    return impulseResponse[static_cast<size_t>(channel)];
}

int ConvolutionProcessor::getEffectiveResponseLength(int channel) const
{
    checkChannel(channel);
    return effectiveLength[static_cast<size_t>(channel)];
}

int ConvolutionProcessor::getEffectiveResponseStart(int channel) const
{
    checkChannel(channel);
    return effectiveStart[static_cast<size_t>(channel)];
}

void ConvolutionProcessor::loadImpulseResponse(const double* coefficients, int count, int newLatency,
                                               int leadingZeros, int channel)
{
    PLEXON_ASSERT(count >= 0 && leadingZeros >= 0,
              "Invalid impulse response: " << count << " coefficients after " << leadingZeros << " zeros");
    if (channel != -1)
        checkChannel(channel);

    const int first = channel == -1 ? 0 : channel;
    const int last = channel == -1 ? static_cast<int>(impulseResponse.size()) - 1 : channel;
    for (int c = first; c <= last; ++c)
    {
        SampleVector& response = impulseResponse[static_cast<size_t>(c)];
        response.resize(leadingZeros + count);
        double* taps = response.getData();
        std::fill(taps, taps + leadingZeros, 0.0);
        std::copy(coefficients, coefficients + count, taps + leadingZeros);
    }
    latency = newLatency + leadingZeros;
    rebuildConvolvers();
}

void ConvolutionProcessor::prepare()
{
    rebuildConvolvers();
}

void ConvolutionProcessor::rebuildConvolvers()
{
    // The first two channels share one convolver when their responses are equal, as a stereo
    // pair's designed filter is: it convolves both for less than two would.
    const SampleVector& first = impulseResponse[0];
    const SampleVector& second = impulseResponse[1];
    pairedChannels = getNumOfChannels() >= 2 && first.getSize() > 0 && first.getSize() == second.getSize() &&
                     std::equal(first.getData(), first.getData() + first.getSize(), second.getData());
    for (size_t c = 0; c < impulseResponse.size(); ++c)
    {
        const SampleVector& response = impulseResponse[c];
        if (response.getSize() == 0)
        {
            effectiveLength[c] = 0;
            effectiveStart[c] = 0;
            leadDelay[c].setSize(0, true);
            continue;
        }
        const double* taps = response.getData();
        int length = response.getSize();
        int start = 0;
        if (trimTail)
        {
            while (length > 0 && std::abs(taps[length - 1]) < trimThreshold)
                --length;
            double total = 0.0;
            for (int t = 0; t < length; ++t)
                total += std::abs(taps[t]);
            const double negligible = negligibleSumFraction * total;
            double dropped = 0.0;
            while (start < length && dropped + std::abs(taps[start]) <= negligible)
                dropped += std::abs(taps[start++]);
        }
        effectiveLength[c] = length;
        effectiveStart[c] = start;
        // The convolver may take over part of the delay when that lets it work in whole blocks.
        if (pairedChannels && c == 1)
            convolver[c]->init(nullptr, 0);
        else
            convolver[c]->init(taps + start, length - start, start, pairedChannels && c == 0 ? 2 : 1);
        leadDelay[c].setSize(start - convolver[pairedChannels ? 0 : c]->getLatency(), true);
    }
    atRest = true;
}

void ConvolutionProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    atRest = false;
    for (int c = 0; c < getNumOfChannels(); ++c)
    {
        // A paired second channel was convolved with the first.
        if (impulseResponse[static_cast<size_t>(c)].getSize() == 0 || (pairedChannels && c == 1))
            continue;
        const int together = pairedChannels && c == 0 ? 2 : 1;
        // A response trimmed to nothing makes the convolver output zeros.
        // Through the whole response a non-finite sample reaches the output at once, however small
        // the leading taps; the delay that stands in for them would hold it back. Owners that fall
        // back on a non-finite block rely on seeing it in the block that caused it.
        bool finite[PartitionedConvolver::maxChannels] = {true, true};
        for (int j = 0; j < together; ++j)
            finite[j] = effectiveStart[static_cast<size_t>(c + j)] == 0 || allFinite(channels[c + j], numFrames);
        convolver[static_cast<size_t>(c)]->process(channels + c, channels + c, numFrames);
        for (int j = 0; j < together; ++j)
        {
            double* channel = channels[c + j];
            leadDelay[static_cast<size_t>(c + j)].process(channel, numFrames);
            if (!finite[j])
                std::fill(channel, channel + numFrames, std::numeric_limits<double>::quiet_NaN());
        }
    }
    postProcess(channels, numFrames);
}

} // namespace plexon
