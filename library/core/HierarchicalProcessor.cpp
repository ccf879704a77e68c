/*
 * Keeps a vector of separately allocated child slots, each holding an optional owning pointer, the
 * raw pointer actually used and the latency last read from that child. Both setChild overloads go
 * through installChild, which checks the channel count and records the latency when the child
 * already has a rate. The initialization queries check this processor's own flag first and then
 * walk each non-null child. parameterChanged either asks handleParameterChange or compares each
 * prepared child's latency with its record, marks this processor for re-initialization on a
 * change, and forwards the call to every listener that is itself hierarchical.
 */
#include "HierarchicalProcessor.h"

#include "PlexonAssert.h"

namespace plexon
{

// Slots start empty; children are installed afterwards with setChild.
HierarchicalProcessor::HierarchicalProcessor(int numChannels, int numParameters, int numChildSlots)
    : Processor(numChannels, numParameters)
{
    for (int i = 0; i < numChildSlots; ++i)
        addChildSlot();
}

HierarchicalProcessor::~HierarchicalProcessor()
{
    // Later children may refer to earlier ones, so they go first.
    while (!children.empty())
        children.pop_back();
}

void HierarchicalProcessor::addChildSlot()
{
    // Each slot is its own allocation, so a ChildSlot reference from getSlot stays valid when
    // later slots are appended.
    children.push_back(std::make_unique<ChildSlot>());
}

HierarchicalProcessor::ChildSlot& HierarchicalProcessor::getSlot(int index)
{
    // Throws AssertionFailureException for an index outside [0, getNumChildSlots()).
    PLEXON_ASSERT(index >= 0 && index < getNumChildSlots(),
              "Child slot index out of range: " << index << " (Size: " << getNumChildSlots() << ")");
    return *children[static_cast<size_t>(index)];
}

Processor* HierarchicalProcessor::getChild(int index) const
{
    PLEXON_ASSERT(index >= 0 && index < getNumChildSlots(),
              "Child slot index out of range: " << index << " (Size: " << getNumChildSlots() << ")");
    // Null for an empty slot; the initialization walks below skip such slots.
    return children[static_cast<size_t>(index)]->processor;
}

void HierarchicalProcessor::setChild(int index, std::unique_ptr<Processor> child)
{
    // The raw pointer is taken before the move, since child is empty afterwards.
    Processor* p = child.get();
    installChild(index, std::move(child), p);
}

void HierarchicalProcessor::setChild(int index, Processor* child)
{
    // No owner is passed, so a child this slot previously owned is destroyed by installChild.
    installChild(index, nullptr, child);
}

void HierarchicalProcessor::installChild(int index, std::unique_ptr<Processor> owned, Processor* p)
{
    ChildSlot& slot = getSlot(index);
    if (p != nullptr)
    {
        PLEXON_ASSERT(p->getNumOfChannels() == getNumOfChannels(),
                  "Invalid number of channels: " << p->getNumOfChannels() << ", must be " << getNumOfChannels());
        // Latency is read only from a child that has a rate; otherwise, and for a null child,
        // lastLatency keeps its previous value.
        if (p->getSampleRate() > 0.0)
            slot.lastLatency = p->getLatency();
    }
    // The assertion runs first, so a child with the wrong channel count leaves the slot unchanged;
    // replacing owned destroys any child the slot owned before.
    slot.owned = std::move(owned);
    slot.processor = p;
}

void HierarchicalProcessor::initializeIfNeeded()
{
    // While this processor itself is pending, the children are not visited; without a rate nothing
    // runs and the flag stays set.
    if (ownNeedsInitFlag())
    {
        if (getSampleRate() > 0.0)
            runInitializationSequence();
        return;
    }
    // Otherwise each child decides through its own override, so a pending grandchild is reached
    // via its parent.
    for (auto& slot : children)
        if (slot->processor != nullptr)
            slot->processor->initializeIfNeeded();
}

bool HierarchicalProcessor::needsInitialization() const
{
    // Example: own flag clear, child 0 empty, child 1 pending gives true.
    if (ownNeedsInitFlag())
        return true;
    for (const auto& slot : children)
        if (slot->processor != nullptr && slot->processor->needsInitialization())
            return true;
    return false;
}

bool HierarchicalProcessor::isInitializing() const
{
    if (ownInitializingFlag())
        return true;
    for (const auto& slot : children)
        if (slot->processor != nullptr && slot->processor->isInitializing())
            return true;
    return false;
}

void HierarchicalProcessor::parameterChanged(Controllable* source, int index, double value)
{
    // A true answer from the hook marks this processor pending without looking at latencies.
    if (handleParameterChange(source, index, value))
    {
        markNeedsInitialization();
    }
    else
    {
        bool latencyChanged = false;
        // The loop does not stop at the first change, so every prepared child's record is updated
        // in one pass. Example: records 0 and 64, children now reporting 0 and 128: the second
        // differs, both records are rewritten and the processor is marked pending.
        for (auto& slot : children)
        {
            // Children without a rate are skipped and keep their records.
            if (slot->processor == nullptr || slot->processor->getSampleRate() <= 0.0)
                continue;
            const int latency = slot->processor->getLatency();
            latencyChanged = latencyChanged || latency != slot->lastLatency;
            slot->lastLatency = latency;
        }
        if (latencyChanged)
            markNeedsInitialization();
    }

    // Forwarding happens in both branches, so each hierarchical listener applies its own hook or
    // latency check to the same source, index and value.
    for (auto* listener : getParameterChangeListeners())
        if (auto* parent = dynamic_cast<HierarchicalProcessor*>(listener))
            parent->parameterChanged(source, index, value);
}

void HierarchicalProcessor::refreshChildLatencies()
{
    for (auto& slot : children)
        if (slot->processor != nullptr && slot->processor->getSampleRate() > 0.0)
            slot->lastLatency = slot->processor->getLatency();
}

bool HierarchicalProcessor::handleParameterChange(Controllable*, int, double)
{
    // By default no parameter change forces re-initialization, leaving only the latency
    // comparison.
    return false;
}

void HierarchicalProcessor::processorReset(Processor*)
{
    // After an observed processor finishes initializing, the records are refreshed so the next
    // parameterChanged compares against the latency it now reports.
    refreshChildLatencies();
}

} // namespace plexon
