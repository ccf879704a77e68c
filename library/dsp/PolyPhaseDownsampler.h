#pragma once

#include "PolyPhaseResampler.h"

namespace QVLibrary
{

// FIR decimation by an integer factor L: the input is low-pass filtered in place by FFT
// convolution at the high rate, then every L-th sample is kept, starting with sample 0 of each
// block. Callers pass block lengths that are multiples of L, so the kept phase never drifts.
// Latency: the filter's, in input (high-rate) samples.
class PolyPhaseDownsampler : public PolyPhaseResampler
{
public:
    explicit PolyPhaseDownsampler(int numChannels);

    // Filters input in place, then writes ceil(numSamples / L) samples per channel. output may be
    // the input arrays themselves.
    void resample(double** input, double** output, int numSamples) override;
    // ceil(numSamples / factor).
    int getOutputLength(int numSamples, int factor) const override;

private:
    // Longest piece handed to the convolution processor at once.
    static constexpr int maxFilterBlock = 1024;
};

} // namespace QVLibrary
