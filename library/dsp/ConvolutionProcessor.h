#pragma once

#include "DelayLine.h"
#include "HierarchicalProcessor.h"
#include "PartitionedConvolver.h"
#include "SampleVector.h"

#include <memory>
#include <vector>

namespace plexon
{

// Convolves each channel with its own impulse response by partitioned FFT convolution, adding no
// delay of its own. A channel without a loaded response passes through untouched.
// With trimming on, negligible taps at both ends are not convolved: long linear-phase designs
// spend most of their length on leading and trailing taps far below the rounding of their output.
// The leading ones dropped are made up with a plain delay, so the timing and the reported latency
// stay those of the whole response. When that delay is at least a convolver block long, the
// convolver takes over as many whole blocks of it as make up its batch (up to eight) and works in
// whole blocks, so that short calls only copy.
// Two channels with equal responses are convolved together, for less than each on its own.
// Latency: the latency given when loading plus the response's leading zeros, in samples.
// Threads: loadImpulseResponse and prepare with audio stopped (they allocate); process on the
// audio thread.
class ConvolutionProcessor : public HierarchicalProcessor
{
public:
    // Taps below this magnitude at the end of a response are dropped when trimTail is set: the
    // single-precision value of 1e-6.
    static constexpr double trimThreshold = static_cast<double>(1e-6f);
    // With trimTail set, after the tail, leading taps are dropped while their summed magnitude stays
    // within this fraction of the kept response's summed magnitude |h|1. The output then differs
    // from the whole response's by at most this fraction of |h|1 times the input's peak: 1e-13, a
    // few hundred times a double's rounding, far below any audible or measurable level. (The tail
    // rule above already drops more than this bound would: for it to drop a tap of 1e-6, |h|1
    // would have to exceed 1e7.)
    static constexpr double negligibleSumFraction = 1e-13;

    ConvolutionProcessor(int numChannels, int numParameters, int numChildren);

    // Channel `channel`, or every channel for -1, gets leadingZeros zeros followed by the count
    // coefficients; the latency becomes latency + leadingZeros. All convolvers are then rebuilt
    // (history cleared) as in prepare.
    void loadImpulseResponse(const double* coefficients, int count, int latency, int leadingZeros, int channel);

    void process(double** channels, int numFrames) override;
    int getLatency() override { return latency; }
    int getProcessorID() const override { return 1; }
    bool isAtRest() const override { return atRest; }

    // The stored response, leading zeros included, before any trimming.
    const SampleVector& getImpulseResponse(int channel) const;
    // One past the last tap the convolver uses after trimming (the stored size when trimTail is off).
    int getEffectiveResponseLength(int channel) const;
    // The first tap the convolver uses; the taps before it are replaced by a delay (0 when trimTail
    // is off).
    int getEffectiveResponseStart(int channel) const;

    // Takes effect at the next prepare or load.
    void setTrimTail(bool shouldTrim) noexcept { trimTail = shouldTrim; }
    bool getTrimTail() const noexcept { return trimTail; }

protected:
    // Rebuilds every loaded channel's convolver (trimming first when trimTail is set).
    void prepare() override;

private:
    void checkChannel(int channel) const;
    void rebuildConvolvers();

    std::vector<SampleVector> impulseResponse;
    int latency = 0;
    std::vector<std::unique_ptr<PartitionedConvolver>> convolver;
    std::vector<int> effectiveLength; // per channel, after trimming
    std::vector<int> effectiveStart;  // per channel, leading taps dropped
    std::vector<DelayLine> leadDelay; // per channel, effectiveStart samples
    bool pairedChannels = false; // channels 0 and 1 share convolver 0
    bool atRest = true;
    bool trimTail = true;
};

} // namespace plexon
