#pragma once

#include "IIRFilterDesign.h"
#include "Processor.h"

#include <array>
#include <memory>

namespace plexon
{

// Runs an IIR filter design as a processor. Slot N (1 .. 8) of the filter table holds a design
// built for exactly N channels; processing uses the slot that matches the processor's channel
// count (slot 0 stays empty). Subclasses fill all eight slots with the same design and keep their
// parameters in step.
// Latency: 0. Threads: setParameter and process on the audio thread or under the owner's lock;
// prepare with audio stopped.
class DSPFilterProcessor : public Processor
{
public:
    static constexpr int maxChannels = BiquadCascade::maxChannels;
    // Kit parameter 0 of every design is its sample rate.
    static constexpr int sampleRateParam = 0;

    void process(double** channels, int numFrames) override;
    int getLatency() override { return 0; }
    bool isAtRest() const override { return true; }

    // The design for `numChannels` channels (1 .. 8).
    const IIRFilterDesign& getFilter(int numChannels) const;

protected:
    // numChannels: 1 .. 8.
    DSPFilterProcessor(int numChannels, int numParameters);

    // Redesigns every slot for the current sample rate and clears its state.
    void prepare() override;

    std::array<std::unique_ptr<IIRFilterDesign>, maxChannels + 1> filters;
};

} // namespace plexon
