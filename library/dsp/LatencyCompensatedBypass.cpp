/*
 * Each channel has a delay line that lines the input up with the processor's latency, plus a dry
 * block that holds the delayed input. A linear ramp blends that block with the processed output.
 * prepare sizes all of this. In each block, captureDry must run before the processor, then
 * mixWithDry or replaceWithDry after it, with the same numFrames.
 */
#include "LatencyCompensatedBypass.h"

#include "PlexonAssert.h"

#include <algorithm>

namespace plexon
{

void LatencyCompensatedBypass::prepare(int channels, int latencySamples, int maxBlockSize, int crossfadeSamples)
{
    // A channel count of 6 becomes 2, and channels beyond that are left unmixed.
    numChannels = std::clamp(channels, 0, maxChannels);
    for (auto& line : delay)
        line.setSize(latencySamples, true);
    for (auto& buffer : dryBuffer)
    {
        buffer.resize(maxBlockSize);
        buffer.clear(maxBlockSize);
    }
    wetMix.setLength(crossfadeSamples);
    // Resetting rather than setting a target makes the switch sit at its current position at once,
    // with no fade left over from before.
    wetMix.reset(processing ? 1.0 : 0.0);
}

void LatencyCompensatedBypass::setLatency(int latencySamples)
{
    for (auto& line : delay)
        if (line.getSize() != latencySamples)
            line.setSize(latencySamples, false);
}

void LatencyCompensatedBypass::setProcessing(bool on) noexcept
{
    processing = on;
    wetMix.setTarget(processing ? 1.0 : 0.0);
}

void LatencyCompensatedBypass::captureDry(double* const* buffers, int numFrames, int processorLatency)
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto& dryBlock = dryBuffer[static_cast<size_t>(c)];
        DelayLine& line = delay[static_cast<size_t>(c)];
        PLEXON_ASSERT(processorLatency == line.getSize(), "Delay line not set up properly: " << line.getSize());
        PLEXON_ASSERT(dryBlock.getDataSize() >= numFrames, "Buffer not set up correctly: " << dryBlock.getDataSize());
        // The assert above checks the capacity. The resize only sets this block's length within
        // the prepared size.
        dryBlock.resize(numFrames);
        double* dry = dryBlock.getData();
        const double* input = buffers[c];
        // The block through the line in runs, rather than a tick per sample.
        std::copy(input, input + numFrames, dry);
        line.process(dry, numFrames);
    }
}

void LatencyCompensatedBypass::mixWithDry(double** buffers, int numFrames) noexcept
{
    if (wetMix.isRamping())
    {
        // Both signals line up (the dry one is delayed by the latency); the mix moves linearly.
        for (int n = 0; n < numFrames; ++n)
        {
            const double wet = wetMix.next();
            for (int c = 0; c < numChannels; ++c)
            {
                const double dry = dryBuffer[static_cast<size_t>(c)].getData()[n];
                // dry + wet * (processed - dry): with dry 0.0, processed 1.0 and wet 0.25, the
                // output is 0.25.
                buffers[c][n] = dry + wet * (buffers[c][n] - dry);
            }
        }
    }
    else
    {
        // With no ramp running, markRunning makes the next switch crossfade. When off, the dry
        // copy replaces the output exactly, and when on, the processed block stays untouched.
        wetMix.markRunning();
        if (!processing)
            for (int c = 0; c < numChannels; ++c)
                std::copy(getDry(c), getDry(c) + numFrames, buffers[c]);
    }
}

void LatencyCompensatedBypass::replaceWithDry(double** buffers, int numFrames) noexcept
{
    // Restarting from 0 and then targeting 1 makes the processed signal fade in over the crossfade
    // length from the next block.
    wetMix.reset(0.0);
    wetMix.markRunning();
    wetMix.setTarget(processing ? 1.0 : 0.0);
    for (int c = 0; c < numChannels; ++c)
        std::copy(getDry(c), getDry(c) + numFrames, buffers[c]);
}

} // namespace plexon
