#pragma once

#include "BlockSize.h"
#include "DelayLine.h"
#include "HierarchicalProcessor.h"
#include "ResamplerBase.h"
#include "SampleVector.h"

#include <memory>
#include <vector>

namespace plexon
{

// Runs its one child (normally a processing chain) at L times the host rate, L = 1, 2, 4 or 8:
// each block is upsampled into work buffers, processed by the child in chunks of at most
// maxChildBlock high-rate samples, delayed by P high-rate samples, and downsampled back into the
// host buffers. P pads the child's latency K to a multiple of L (P = 0 when K = 0 or L = 1, else
// L - K mod L), so with filters whose latencies are multiples of L the total delay is a whole
// number of host samples: (U + K + P + D) / L, U and D the up- and downsampler latencies.
// At L = 1 the child processes the host buffers directly.
//
// The up- and downsampler are installed by a derived class and not owned here.
// Parameter 0: oversampling exponent v in 0 .. 3, L = 2^v; a change takes effect at the next
// initializeIfNeeded. Buffers are sized in prepare for 1024 host frames per call.
// Threads: setParameter and prepare with audio stopped (they reload filters); process on the
// audio thread.
class ResamplingProcessor : public HierarchicalProcessor
{
public:
    static constexpr int maxHostBlock = maxBlockFrames;

    // maxChildBlock: longest run of high-rate samples handed to the child at once.
    ResamplingProcessor(int numChannels, std::unique_ptr<Processor> child, int maxChildBlock = maxBlockFrames);

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    void process(double** channels, int numFrames) override;

    // In host samples; meaningful after prepare.
    int getLatency() override;
    int getProcessorID() const override { return 13; }
    bool isAtRest() const override;

    // The upsampler's factor; 1 while no resamplers are installed.
    int getFactor() const;
    ResamplerBase* getUpsampler() const noexcept { return upsampler; }
    ResamplerBase* getDownsampler() const noexcept { return downsampler; }

protected:
    ResamplingProcessor(int numChannels, int numParameters, std::unique_ptr<Processor> child, int maxChildBlock);

    void prepare() override;

    // Both are owned by the derived class and outlive their use here.
    void setResamplers(ResamplerBase* up, ResamplerBase* down) noexcept;
    static ParameterProperties makeFactorParameter();

private:
    // P for a child latency of childLatency high-rate samples at the current factor.
    int compensationFor(int childLatency) const;

    ResamplerBase* upsampler = nullptr;
    ResamplerBase* downsampler = nullptr;
    int maxChildBlock;
    std::vector<SampleVector> work;   // per channel, the high-rate signal
    double* workPointers[2] = {};
    std::vector<DelayLine> delay;     // per channel, P samples
};

} // namespace plexon
