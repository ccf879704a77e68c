/*
 * Appends children into slots of the hierarchical base, one slot per added processor, alongside an
 * activeFlags vector that every loop here consults before touching a child. process, getLatency,
 * isAtRest and prepare all skip inactive entries. prepare stamps the chain's rate on each active
 * child and initializes it, while getLatency does the same only for a child whose rate differs.
 */
#include "ProcessingChain.h"

#include "PlexonAssert.h"

namespace plexon
{

ProcessingChain::ProcessingChain(int numChannels) : HierarchicalProcessor(numChannels, 0, 0)
{
    // An empty parameter list, matching the zero parameters passed to the base.
    setParameterProperties({});
}

void ProcessingChain::addProcessor(std::unique_ptr<Processor> child)
{
    PLEXON_ASSERT(child != nullptr, "Null processor passed to chain");
    PLEXON_ASSERT(child->getNumOfChannels() == getNumOfChannels(),
                  "Invalid number of channels: " << child->getNumOfChannels() << ", must be " << getNumOfChannels());

    // A chain without a rate leaves the child as it is; prepare later brings it to the chain's
    // rate.
    const double sr = getSampleRate();
    if (sr > 0.0 && child->getSampleRate() != sr)
        child->setSampleRate(sr);

    // Reserving before the slot is added means the push_back after setChild needs no allocation,
    // so activeFlags cannot end up shorter than the slot list.
    activeFlags.reserve(activeFlags.size() + 1);
    addChildSlot();
    setChild(getNumChildSlots() - 1, std::move(child));
    activeFlags.push_back(true);
}

int ProcessingChain::getLatency()
{
    const double sr = getSampleRate();
    int latency = 0;
    for (int i = 0; i < getNumChildSlots(); ++i)
    {
        if (!activeFlags[static_cast<size_t>(i)])
            continue;
        Processor& p = *getChild(i);
        // A child at another rate is given the chain's rate and re-initialized when that rate is
        // positive, so its latency is read at the rate process will use. Example: active children
        // reporting 32 and 0 give 32.
        if (p.getSampleRate() != sr)
        {
            storeChildSampleRate(p, sr);
            if (sr > 0.0)
                initializeChild(p);
        }
        latency += p.getLatency();
    }
    return latency;
}

void ProcessingChain::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    const double sr = getSampleRate();
    // Without a rate the children are skipped, but the pre and post hooks still run as
    // Processor::process requires.
    if (sr > 0.0)
    {
        for (int i = 0; i < getNumChildSlots(); ++i)
        {
            if (!activeFlags[static_cast<size_t>(i)])
                continue;
            Processor* p = getChild(i);
            // A mismatch throws mid-block, after earlier children have already processed the
            // channels.
            PLEXON_ASSERT(p->getSampleRate() == sr,
                      "Sample rate mismatch at Processor ID " << p->getProcessorID() << ": " << p->getSampleRate());
            p->process(channels, numFrames);
        }
    }
    postProcess(channels, numFrames);
}

bool ProcessingChain::isAtRest() const
{
    // An empty chain, or one whose active children are all at rest, is at rest.
    for (int i = 0; i < getNumChildSlots(); ++i)
        if (activeFlags[static_cast<size_t>(i)] && !getChild(i)->isAtRest())
            return false;
    return true;
}

void ProcessingChain::prepare()
{
    const double sr = getSampleRate();
    // Unlike getLatency, every active child is re-initialized here even when its rate already
    // matches, since storing the rate directly bypasses setSampleRate's unchanged-rate check.
    for (int i = 0; i < getNumChildSlots(); ++i)
    {
        if (!activeFlags[static_cast<size_t>(i)])
            continue;
        Processor& p = *getChild(i);
        storeChildSampleRate(p, sr);
        if (sr > 0.0)
            initializeChild(p);
    }
}

} // namespace plexon
