#pragma once

#include "PolyPhaseResampler.h"
#include "SampleVector.h"

#include <vector>

namespace plexon
{

// FIR interpolation by an integer factor L, computed in the time domain: every input sample,
// scaled by L to restore the level lost by zero-stuffing, is scattered through the loaded taps
// into the output, so a unit-DC-gain filter passes a constant at its level. Each output is
// computed whole, as its sum over the current input and the last inputs kept from earlier calls,
// so a call costs the same per sample whatever its length. With a half-band filter only the
// non-zero taps (even indices and the centre) are used.
// Latency: the filter's, in output samples.
class PolyPhaseUpsampler : public PolyPhaseResampler
{
public:
    explicit PolyPhaseUpsampler(int numChannels);

    // Writes numSamples * L final samples per channel; each output array needs room for
    // getOutputLength(numSamples, -1) samples, the part past numSamples * L being scratch.
    void resample(double** input, double** output, int numSamples) override;
    // Builds the polyphase tables of the loaded filter, sizes the input history and clears it,
    // then prepares the filter.
    void prepareResampler() override;
    // numSamples * factor + T - 1 (T the loaded length).
    int getOutputLength(int numSamples, int factor) const override;
    bool isAtRest() const override;

    // Calls are split into chunks of at most this many input samples.
    static constexpr int maxChunk = 1024;

private:
    // Polyphase form of one channel's filter: each output phase p is a FIR over the scaled input,
    // its taps (indices p + L m) oldest input first, zero taps left out. For finite input this
    // gives the scatter's sums exactly: a zero tap would only add a signed zero to a sum that
    // starts at +0.0 and so is never -0.0. Factor 4 without the half-band flag keeps the four
    // phases side by side instead (slot m: taps 4 m .. 4 m + 3, slots of four zeros left out).
    struct Phases
    {
        std::vector<double> coefficients;
        std::vector<int> delays;     // input delay (samples) of each slot
        std::vector<int> phaseStart; // factor + 1 slot indices (per phase layout only)
    };

    void buildPhases(const double* h, int length, Phases& phases) const;
    // x: the scaled chunk, its history before it.
    void upsampleChunk(const Phases& tables, const double* x, double* out, int numSamples);
    // The scatter's sums with every tap it applies, zeros included, so that an infinity or a NaN
    // reaches exactly the outputs it reaches there.
    void applyAllTaps(const double* h, int length, const double* x, double* out, int numSamples) const;

    bool groupsOfFour() const { return getFactor() == 4 && !isHalfBand(); }

    int preparedLength = -1;         // loaded length the tables were built for
    int reach = 0;                   // input samples of history: the longest tap delay, plus one
    std::vector<SampleVector> input; // per channel: reach samples of history, then the scaled chunk
    std::vector<Phases> phases;      // per channel
    std::vector<double> phaseSums;   // per output phase, maxChunk apart: its sums over a chunk
};

} // namespace plexon
