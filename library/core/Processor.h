#pragma once

#include "Controllable.h"

#include <string>
#include <vector>

namespace plexon
{

// The unit of audio processing: a fixed number of channels of doubles, processed in place at one
// sample rate, with parameters addressed by index and a reported latency.
//
// Lifecycle: construct (parameter records installed) -> setSampleRate (runs the initialization
// sequence: flag, prepare, clear flags) -> process blocks of at most the prepared size. A structural
// parameter change either re-initializes at once or sets needsInitFlag for the owner to act on.
// Threads: nothing here locks; the owner serialises process, setParameter and re-initialization.
class Processor : public Controllable
{
public:
    class ResetListener
    {
    public:
        virtual ~ResetListener() = default;
        // Called after processor finished an initialization sequence.
        virtual void processorReset(Processor* processor) = 0;
    };

    Processor(int numChannels, int numParameters);

    virtual int getLatency();
    // Transforms numFrames samples of the first getNumOfChannels() arrays in place. Every
    // implementation calls preProcess first and postProcess last, also when returning early.
    virtual void process(double** channels, int numFrames) = 0;
    virtual int getProcessorID() const = 0;
    // True when silent input would give silent output: all signal state holds its reset value.
    virtual bool isAtRest() const = 0;
    virtual void initializeIfNeeded();
    virtual bool needsInitialization() const;
    virtual bool isInitializing() const;
    virtual std::string getProcessorName() const;

    int getNumOfChannels() const noexcept { return numChannels; }
    double getSampleRate() const noexcept { return sampleRate; }

    // Stores a new rate and, when positive, initializes; an unchanged rate does nothing.
    void setSampleRate(double newSampleRate);
    // Runs the initialization sequence now when a rate is set.
    void reinitialize();

    void addResetListener(ResetListener* listener);
    void removeResetListener(ResetListener* listener);

protected:
    // Rebuilds all rate-dependent state and clears the signal state; sampleRate > 0 here.
    virtual void prepare() = 0;
    virtual void preProcess(double** channels, int numFrames);
    virtual void postProcess(double** channels, int numFrames);

    // Set the rate without initializing (a parent does this before initializing a child).
    void storeSampleRate(double newSampleRate) noexcept { sampleRate = newSampleRate; }
    void runInitializationSequence();
    void markNeedsInitialization() noexcept { needsInitFlag = true; }
    bool ownNeedsInitFlag() const noexcept { return needsInitFlag; }
    bool ownInitializingFlag() const noexcept { return initializingFlag; }

private:
    friend class HierarchicalProcessor;

    int numChannels;
    double sampleRate = 0.0;
    std::vector<ResetListener*> resetListeners;
    bool initializingFlag = false;
    bool needsInitFlag = false;
};

} // namespace plexon
