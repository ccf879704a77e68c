/*
 * A processor for framework tests whose process scales each channel in place by gain and adds
 * offset, between one preProcess call and one postProcess call. Public fields let a test set
 * latency, ID, rest state and gain, and read counts of prepare, process and hook calls.
 */
#pragma once

#include "Processor.h"

// A minimal processor for framework tests: fixed latency, optional gain, and counters for the
// initialization protocol and the process hooks.
class StubProcessor : public plexon::Processor
{
public:
    explicit StubProcessor(int numChannels, int latency = 0, int id = 7) : Processor(numChannels, 0), latency(latency), id(id)
    {
        setParameterProperties({});
    }

    int getLatency() override { return latency; }
    int getProcessorID() const override { return id; }
    bool isAtRest() const override { return atRest; }

    void process(double** channels, int numFrames) override
    {
        preProcess(channels, numFrames);
        ++processCalls;
        for (int c = 0; c < getNumOfChannels(); ++c)
            for (int i = 0; i < numFrames; ++i)
                channels[c][i] = channels[c][i] * gain + offset;
        postProcess(channels, numFrames);
    }

    // Makes the protected markNeedsInitialization callable from tests.
    void markForInitialization() { markNeedsInitialization(); }

    int latency;
    int id;
    double gain = 1.0;
    double offset = 0.0;
    bool atRest = true;
    bool setFlagDuringPrepare = false;
    int prepareCalls = 0;
    int processCalls = 0;
    int preProcessCalls = 0;
    int postProcessCalls = 0;
    bool initializingSeenInPrepare = false;

protected:
    void prepare() override
    {
        ++prepareCalls;
        // Records whether the base reports initialization in progress while prepare runs.
        initializingSeenInPrepare = isInitializing();
        // When a test sets setFlagDuringPrepare, prepare marks the processor for initialization
        // again from inside itself.
        if (setFlagDuringPrepare)
            markNeedsInitialization();
    }
    void preProcess(double**, int) override { ++preProcessCalls; }
    void postProcess(double**, int) override { ++postProcessCalls; }
};
