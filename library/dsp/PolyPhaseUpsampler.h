#pragma once

#include "PolyPhaseResampler.h"
#include "SampleVector.h"

#include <vector>

namespace plexon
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

    // Blocks up to this many input samples take the fast path (below); longer ones, and blocks
    // with a non-finite sample, are scattered sample by sample.
    static constexpr int maxGatherBlock = 1024;

private:
    void scatter(const double* h, int length, const double* in, double* out, int numSamples) const;
    bool gather(const double* h, int length, const double* in, const double* previous, double* out, int numSamples);
    // x: the scaled input within the padding.
    void gatherGroupsOfFour(const double* h, int length, const double* x, const double* previous, double* out,
                            int numSamples);

    std::vector<SampleVector> carry; // per channel, T - 1 samples

    // The fast path computes each output phase as a FIR over the input (polyphase form) with the
    // same additions in the same order as the scatter, so the results are identical: zero taps are
    // left out, which for finite input only ever adds a signed zero to a sum that is never -0.
    std::vector<double> paddedInput;      // zeros, the scaled block, zeros
    std::vector<double> phaseSums;        // one output phase, contiguous
    std::vector<double> slotCoefficients; // non-zero taps, by phase (or in fours), oldest input first
    std::vector<int> slotDelays;          // input delay (samples) of each of them
    std::vector<int> phaseStart;          // factor + 1 slot indices
};

} // namespace plexon
