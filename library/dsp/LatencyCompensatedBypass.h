#pragma once

#include "DelayLine.h"
#include "LinearRamp.h"
#include "SampleVector.h"

#include <array>

namespace plexon
{

// The bypass of a processor with latency: the input delayed by exactly that latency stands in for
// the processed signal, and a switch between the two crossfades linearly over a fixed time, so
// that switching never clicks and never shifts the audio in time. Held settings are exact: while
// on, the processed block passes untouched; while off, the output is the input delayed, bit for bit.
// An owner wraps each call of its processor: captureDry with the input before the processor runs
// (the block's delayed dry signal is then readable through getDry), mixWithDry with the processed
// block after it.
// Latency: none of its own; the dry signal is delayed by the latency given to prepare/setLatency.
// Threads: prepare with processing stopped; everything else on the audio thread, allocation-free.
// Blocks of at most the prepared maxBlockSize frames; channels beyond maxChannels pass unmixed.
class LatencyCompensatedBypass
{
public:
    static constexpr int maxChannels = 2;

    // Sizes the delays and the dry blocks and clears them; the switch jumps to its current
    // position. Allocates.
    void prepare(int numChannels, int latencySamples, int maxBlockSize, int crossfadeSamples);
    // A new latency of the processor; keeps the delayed samples that still fit.
    void setLatency(int latencySamples);

    // On: the processed signal, off: the delayed dry one; a change crossfades.
    void setProcessing(bool on) noexcept;
    bool isProcessing() const noexcept { return processing; }

    // Delays the block's input into the dry block. buffers: numFrames frames per channel;
    // processorLatency: the wrapped processor's latency now, which must be the one set here.
    void captureDry(double* const* buffers, int numFrames, int processorLatency);
    const double* getDry(int channel) const noexcept { return dryBuffer[static_cast<size_t>(channel)].getData(); }

    // Crossfades the processed block in buffers with the captured dry block by the switch.
    void mixWithDry(double** buffers, int numFrames) noexcept;
    // Writes the captured dry block over buffers and fades the processed signal in again from the
    // next block on: for a block whose processed output is unusable.
    void replaceWithDry(double** buffers, int numFrames) noexcept;

    // Ends a running crossfade at its target, so that the next switch before the first mixed
    // block takes effect at once (as after prepare): for blocks an owner runs while it prepares.
    void settle() noexcept { wetMix.settle(); }

private:
    int numChannels = 0; // at most maxChannels
    bool processing = true;
    std::array<DelayLine, maxChannels> delay;
    std::array<SampleVector, maxChannels> dryBuffer;
    LinearRamp wetMix; // 1 processed, 0 dry
};

} // namespace plexon
