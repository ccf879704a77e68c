#pragma once

#include "PolyPhaseResampler.h"

#include <vector>

namespace plexon
{

// FIR decimation by an integer factor L in polyphase form: only the kept outputs (sample 0, L,
// 2L... of each block) are computed, each as a direct sum over the loaded filter's non-zero taps,
// so a half-band filter costs half its length per output sample and nothing per dropped one.
// The input is split into its L phases first, so that every tap reads a contiguous run of one
// phase and the sums vectorise across outputs. Callers pass block lengths that are multiples of
// L, so the kept phase never drifts.
// Latency: the filter's, in input (high-rate) samples.
class PolyPhaseDownsampler : public PolyPhaseResampler
{
public:
    explicit PolyPhaseDownsampler(int numChannels);

    // Writes ceil(numSamples / L) samples per channel; output may be the input arrays themselves.
    // The input is left as it was.
    void resample(double** input, double** output, int numSamples) override;
    // ceil(numSamples / factor).
    int getOutputLength(int numSamples, int factor) const override;
    // Sizes the history and scratch for the loaded filter and clears the history.
    void prepareResampler() override;
    bool isAtRest() const override;

private:
    // Longest piece of input decimated at once; a multiple of every factor.
    static constexpr int maxChunk = 1024;

    void decimateChunk(int channel, const double* in, double* out, int numSamples);

    int historyLength = 0;                 // loaded length - 1: input samples the taps reach back
    std::vector<std::vector<double>> history; // per channel, the last historyLength input samples
    std::vector<double> extended;          // history followed by the chunk
    std::vector<double> phases;            // the extended input split into L phases, phaseStride apart
    int phaseStride = 0;
    std::vector<double> sums;              // the chunk's kept outputs
    std::vector<double> slotCoefficients;  // the non-zero taps
    std::vector<int> slotDelays;           // their reads, as accumulatePhase takes them
};

} // namespace plexon
