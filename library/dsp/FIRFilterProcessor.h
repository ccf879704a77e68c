#pragma once

#include "ConvolutionProcessor.h"
#include "RealFFT.h"
#include "SampleVector.h"

#include <functional>
#include <vector>

namespace plexon
{

// A convolution processor that designs its response from the child in slot 0: it measures the
// child's impulse response over N samples, reshapes its phase (0: linear phase with the child's
// magnitude, 1: the child's own phase, between: the phase scaled), centres it at tap N/2 - 1,
// windows it and loads it. With an IIR filter as child this gives a linear-phase FIR copy of it.
// The design runs in every prepare; a change of the phase, trim or window parameter, of the length
// or of a child parameter (subject to the needsRedesign hook) marks the processor for it.
// Latency: N/2 - 1 + leadingZeros samples, for every phase amount.
// Threads: setParameter on the audio thread or under the owner's lock (it only stores values);
// prepare with audio stopped; process on the audio thread.
class FIRFilterProcessor : public ConvolutionProcessor
{
public:
    struct Parameter
    {
        enum : int
        {
            phase = 0,    // 0 .. 1: 0 linear phase, 1 the child's own phase
            trimTail = 1, // 0 or 1: trim the response's tail
            window = 2,   // a Window, 0 .. 4
        };
    };

    enum Window
    {
        blackmanLegacy = 0,
        blackman = 1,
        hannLegacy = 2,
        hann = 3,
        squaredHann = 4
    };

    // numChannels: 1 or 2. The child to measure is installed by the owner with setChild(0, ...).
    explicit FIRFilterProcessor(int numChannels);

    double getParameter(int index) override;
    void setParameter(int index, double value) override;
    int getProcessorID() const override { return 2; }

    // A child parameter changed: redesign if the hook says so (always without a hook).
    bool handleParameterChange(Controllable* source, int index, double value) override;
    void setNeedsRedesign(std::function<bool()> hook) { needsRedesign = std::move(hook); }

    // Response length N in taps (the owner uses 256 .. 65536). Below 2 the design is skipped and
    // the previous response stays loaded. A new length marks the processor for re-initialization.
    void setLength(int numTaps);
    int getLength() const noexcept { return length; }

    // Zeros put before the designed response; they add to the latency. Used from the next design.
    void setLeadingZeros(int numZeros);
    int getLeadingZeros() const noexcept { return leadingZeros; }

    // Step 3 of the design: turns the measured spectrum (numBins bins, split form) into the one
    // to be loaded.
    virtual void shapePhase(double* re, double* im, int numBins);
    // Step 5: with phase amount 0 makes the centred response exactly symmetric about tap N/2 - 1
    // over its first N - 1 taps (numTaps = N).
    virtual void mirrorResponse(double* time, int numTaps);

    // w(i) of a window type for tap i of a response of numTaps taps; raises "Invalid type: " for
    // types outside 0 .. 4.
    static double windowValue(int windowType, int i, int numTaps);

protected:
    void prepare() override;

private:
    void measureChild(int numTaps);

    std::function<bool()> needsRedesign;
    double phase = 0.0;
    int length = 0;
    int leadingZeros = 0;
    int window = blackmanLegacy;

    RealFFT fft;
    std::vector<SampleVector> impulse; // per channel: the measured impulse response
    std::vector<SampleVector> output;  // per channel: the windowed response to load
    SampleVector re;
    SampleVector im;
    SampleVector timeSignal;
    SampleVector rotated;
};

} // namespace plexon
