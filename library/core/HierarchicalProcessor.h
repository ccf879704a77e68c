#pragma once

#include "Processor.h"

#include <memory>
#include <vector>

namespace plexon
{

// A processor with child slots. It records each child's latency, spreads initialization state
// over the subtree (needsInitialization/isInitializing ask the children too) and turns a latency
// change below it into a pending re-initialization of itself and every hierarchical listener above.
class HierarchicalProcessor : public Processor,
                              public Controllable::ParameterChangeListener,
                              public Processor::ResetListener
{
public:
    HierarchicalProcessor(int numChannels, int numParameters, int numChildSlots);
    ~HierarchicalProcessor() override;

    // Installs an owned child (null empties the slot). The child's channel count must match.
    void setChild(int index, std::unique_ptr<Processor> child);
    // Installs a child the slot refers to without owning it; the caller keeps it alive.
    void setChild(int index, Processor* child);

    Processor* getChild(int index) const;
    int getNumChildSlots() const noexcept { return static_cast<int>(children.size()); }

    void initializeIfNeeded() override;
    bool needsInitialization() const override;
    bool isInitializing() const override;

    void parameterChanged(Controllable* source, int index, double value) override;
    // Re-reads the latency of every child that has a sample rate.
    virtual void refreshChildLatencies();
    // Whether a child's parameter change requires re-initializing this processor.
    virtual bool handleParameterChange(Controllable* source, int index, double value);

    void processorReset(Processor* processor) override;

protected:
    struct ChildSlot
    {
        std::unique_ptr<Processor> owned;
        Processor* processor = nullptr;
        int lastLatency = 0;
    };

    // Appends an empty slot; for composites whose number of children grows.
    void addChildSlot();
    ChildSlot& getSlot(int index);

    // Initialization helpers usable on any child (protected access to another object of the
    // base type is not otherwise allowed).
    static void storeChildSampleRate(Processor& child, double rate) noexcept { child.storeSampleRate(rate); }
    static void initializeChild(Processor& child) { child.runInitializationSequence(); }

private:
    void installChild(int index, std::unique_ptr<Processor> owned, Processor* child);

    std::vector<std::unique_ptr<ChildSlot>> children;
};

} // namespace plexon
