#pragma once

#include "BlockSize.h"
#include "ChebyshevIILowPassProcessor.h"
#include "DelayLine.h"
#include "FIRFilterProcessor.h"
#include "HierarchicalProcessor.h"
#include "SampleVector.h"

#include <memory>

namespace plexon
{

// Splits off the low band with a Chebyshev II low-pass (run as IIR, or as its linear-phase FIR
// copy), lets the child (the transient designer) shape only that band and adds it back to the
// upper band, which is always the delayed input minus the low band. With a transparent child the
// output is the input delayed by the latency, exactly.
// Latency: 0 in modes 0 and 1; N/2 in the FIR modes 2-6 (N = 256 .. 4096).
// Threads: setParameter re-initializes (FIR design): call it with audio stopped or under the
// owner's lock; process on the audio thread.
//
// Parameters: 0 mode (0 off, 1 IIR, 2-6 FIR of 256 .. 4096 taps), 1 crossover (Hz, the low-pass
// stopband edge; its -3 dB point lies about 60 times lower).
class BassSplitProcessor : public HierarchicalProcessor
{
public:
    struct Parameter
    {
        enum : int
        {
            mode = 0,      // 0 off, 1 IIR, 2-6 FIR of 256 .. 4096 taps
            crossover = 1, // Hz, the low-pass stopband edge
        };
    };

    BassSplitProcessor(int numChannels, std::unique_ptr<Processor> transientDesigner);
    ~BassSplitProcessor() override;

    void setParameter(int index, double value) override;
    double getParameter(int index) override;

    int getLatency() override;
    void process(double** channels, int numFrames) override;
    int getProcessorID() const override { return 10301; }
    bool isAtRest() const override;

    // FIR length for a mode; -1 where the mode has no FIR.
    static int firLengthForMode(int mode) noexcept;

    static constexpr int maxChannels = 2;

protected:
    void prepare() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace plexon
