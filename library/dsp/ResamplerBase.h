#pragma once

#include <string>

namespace plexon
{

// Interface of an integer-factor sample-rate converter working on blocks of up to two channels.
// Latencies count samples of the higher rate. A factor of 1 makes resample a no-op: callers
// bypass such a resampler.
// Threads: setFactor and prepareResampler allocate (with audio stopped); resample runs on the
// audio thread and allocates nothing.
class ResamplerBase
{
public:
    virtual ~ResamplerBase() = default;

    // Converts numSamples input samples per channel. An upsampler writes numSamples * factor final
    // samples and needs getOutputLength(numSamples, -1) samples of room in each output array; a
    // downsampler may use its input arrays as scratch.
    virtual void resample(double** input, double** output, int numSamples) = 0;
    // (Re)loads the filter for the current factor and rate, sizes and clears all history.
    virtual void prepareResampler() = 0;
    // Filter delay in samples of the higher rate; 0 when the factor is 1.
    virtual int getLatency() = 0;
    virtual int getFactor() const = 0;
    // Stores the factor (>= 1), then prepareResampler.
    virtual void setFactor(int factor) = 0;
    // Samples produced for numSamples input samples (an upsampler: the room its output needs);
    // a factor below 1 means the current one.
    virtual int getOutputLength(int numSamples, int factor) const = 0;
    // Display name for a factor (below 0: the current one).
    virtual std::string getName(int factor) const;
    // True when no signal is left in the internal state.
    virtual bool isAtRest() const = 0;
    // True for a decimator.
    virtual bool isDownsampler() const = 0;
};

} // namespace plexon
