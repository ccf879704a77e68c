#pragma once

#include "HierarchicalProcessor.h"
#include "PartitionedConvolver.h"
#include "SampleVector.h"

#include <memory>
#include <vector>

namespace QVLibrary
{

// Convolves each channel with its own impulse response by partitioned FFT convolution, adding no
// delay of its own. A channel without a loaded response passes through untouched.
// Latency: the latency given when loading plus the response's leading zeros, in samples.
// Threads: loadImpulseResponse and prepare with audio stopped (they allocate); process on the
// audio thread.
class ConvolutionProcessor : public HierarchicalProcessor
{
public:
    // Taps below this magnitude at the end of a response are dropped when trimTail is set: the
    // single-precision value of 1e-6.
    static constexpr double trimThreshold = static_cast<double>(1e-6f);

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
    // Taps the convolver actually uses after trimming (the stored size when trimTail is off).
    int getEffectiveResponseLength(int channel) const;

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
    bool atRest = true;
    bool trimTail = true;
};

} // namespace QVLibrary
