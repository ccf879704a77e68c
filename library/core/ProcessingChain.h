#pragma once

#include "HierarchicalProcessor.h"

#include <memory>
#include <vector>

namespace plexon
{

// Runs its children one after the other, in place on the same channel arrays. Latency is the sum
// of the active children's; every child runs at the chain's rate.
class ProcessingChain : public HierarchicalProcessor
{
public:
    explicit ProcessingChain(int numChannels);

    // Appends a child; a child added to a prepared chain is brought to the chain's rate first.
    void addProcessor(std::unique_ptr<Processor> child);

    int getNumProcessors() const noexcept { return getNumChildSlots(); }

    // Also brings every active child to the chain's rate (re-initializing it) before summing.
    int getLatency() override;
    void process(double** channels, int numFrames) override;
    int getProcessorID() const override { return 0; }
    bool isAtRest() const override;

protected:
    void prepare() override;

private:
    std::vector<bool> activeFlags;
};

} // namespace plexon
