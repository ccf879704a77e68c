/*
 * Implements the base lifecycle: a rate change or reinitialize runs the initialization sequence,
 * which brackets prepare with initializingFlag, clears needsInitFlag on success and then notifies
 * the reset listeners. Default hooks report zero latency, an empty name and do nothing around
 * process. Reset listeners are unique, non-null raw pointers the processor does not own.
 */
#include "Processor.h"

#include "PlexonAssert.h"

#include <algorithm>

namespace plexon
{

Processor::Processor(int channelCount, int numParameters) : Controllable(numParameters), numChannels(channelCount)
{
    // A count of zero or below throws AssertionFailureException.
    PLEXON_ASSERT(numChannels > 0, "The amount of channels must be positive: " << numChannels);
}

int Processor::getLatency()
{
    return 0;
}

void Processor::initializeIfNeeded()
{
    // Uses the virtual needsInitialization; without a rate the pending state stays.
    if (needsInitialization() && sampleRate > 0.0)
        runInitializationSequence();
}

bool Processor::needsInitialization() const
{
    return needsInitFlag;
}

bool Processor::isInitializing() const
{
    return initializingFlag;
}

std::string Processor::getProcessorName() const
{
    return {};
}

void Processor::setSampleRate(double newSampleRate)
{
    // Exact comparison: setting the same rate again does nothing, and a rate of 0 or below is
    // stored without initializing.
    if (newSampleRate == sampleRate)
        return;
    sampleRate = newSampleRate;
    if (sampleRate > 0.0)
        runInitializationSequence();
}

void Processor::reinitialize()
{
    if (sampleRate > 0.0)
        runInitializationSequence();
}

void Processor::runInitializationSequence()
{
    // The flag is set while prepare runs, so isInitializing reports true for code called from
    // inside it.
    initializingFlag = true;
    try
    {
        prepare();
    }
    catch (...)
    {
        // A failed prepare leaves the processor marked for another attempt, not half-initializing.
        initializingFlag = false;
        needsInitFlag = true;
        throw;
    }
    initializingFlag = false;
    needsInitFlag = false;

    // Listeners run only after both flags are cleared, so one that queries this processor sees it
    // initialized.
    for (auto* listener : resetListeners)
        listener->processorReset(this);
}

void Processor::preProcess(double**, int) {}

void Processor::postProcess(double**, int) {}

void Processor::addResetListener(ResetListener* listener)
{
    // Null and duplicates are ignored, so each listener is called once per sequence.
    if (listener != nullptr && std::find(resetListeners.begin(), resetListeners.end(), listener) == resetListeners.end())
        resetListeners.push_back(listener);
}

void Processor::removeResetListener(ResetListener* listener)
{
    // Removing a listener that was never added does nothing.
    resetListeners.erase(std::remove(resetListeners.begin(), resetListeners.end(), listener), resetListeners.end());
}

} // namespace plexon
