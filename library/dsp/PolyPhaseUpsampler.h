#pragma once

#include "PolyPhaseResampler.h"
#include "SampleVector.h"

#include <vector>

namespace QVLibrary
{

// FIR interpolation by an integer factor L, computed in the time domain: every input sample,
// scaled by L to restore the level lost by zero-stuffing, is scattered through the loaded taps
// into the output, so a unit-DC-gain filter passes a constant at its level. The last T - 1
// outputs of a block (T the loaded length) are not final yet; they are carried into the next
// block. With a half-band filter only the non-zero taps (even indices and the centre) are used.
// Latency: the filter's, in output samples.
class PolyPhaseUpsampler : public PolyPhaseResampler
{
public:
    explicit PolyPhaseUpsampler(int numChannels);

    // Writes numSamples * L final samples per channel; each output array needs room for
    // numSamples * L + T - 1 samples (getOutputLength), the tail being scratch.
    void resample(double** input, double** output, int numSamples) override;
    // Sizes the carries to T - 1 samples and clears them, then prepares the filter.
    void prepareResampler() override;
    // numSamples * factor + T - 1.
    int getOutputLength(int numSamples, int factor) const override;
    bool isAtRest() const override;

private:
    std::vector<SampleVector> carry; // per channel, T - 1 samples
};

} // namespace QVLibrary
