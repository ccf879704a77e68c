#pragma once

#include "FIRFilterProcessor.h"
#include "HierarchicalProcessor.h"
#include "Updatable.h"

#include <memory>

namespace plexon
{

// Runs one filter processor either directly (mode 0, "IIR") or replaced by a linear-phase FIR copy
// of itself of 2^(mode + 7) taps (modes 1 .. 9, 256 .. 65536 taps), designed by the embedded FIR
// filter from the filter's measured impulse response.
// Latency: the filter's in IIR mode, N/2 - 1 in FIR modes.
// Mode switches take effect at the next process call; a new FIR length or trim setting after the
// next prepare (the FIR is designed in every prepare, in every mode). A parameter change of the
// filter marks the FIR for redesign only while a FIR mode is active.
// Threads: setParameter and process on the audio thread or under the owner's lock; prepare with
// audio stopped.
class IirOrLinearPhaseFilter : public HierarchicalProcessor, public Updatable
{
public:
    struct Parameter
    {
        enum : int
        {
            mode = 0,        // 0 IIR, 1 .. 9 FIR of 2^(mode + 7) taps
            trimFirTail = 1, // 0 or 1
        };
    };

    static constexpr int numModes = 10;
    // appliedMode before any mode was put into effect, and after update() asks for a re-apply.
    static constexpr int noMode = 10;

    // numChannels: 1 or 2. The filter becomes the FIR designer's child (owned there).
    IirOrLinearPhaseFilter(int numChannels, std::unique_ptr<Processor> filter);

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    void process(double** channels, int numFrames) override;
    int getLatency() override;
    int getProcessorID() const override { return 264; }
    bool isAtRest() const override;

    // True in FIR modes: a change below this processor then needs a new FIR design.
    bool handleParameterChange(Controllable* source, int index, double value) override;

    // Puts the current mode into effect again (re-selects the processor and the FIR length).
    virtual void applyMode();
    void update() override { applyMode(); }

    // FIR taps of a mode 1 .. 9.
    static int firLengthForMode(int mode) { return 1 << (mode + 7); }

    Processor& getFilter() noexcept { return *filter; }
    FIRFilterProcessor& getFIR() noexcept { return fir; }

protected:
    // Designs the FIR (in every mode) and, in IIR mode, prepares the filter.
    void prepare() override;

private:
    void selectMode();

    int mode = 0;
    int appliedMode = noMode;
    Processor* current = nullptr; // the filter or fir; both live as long as this processor
    FIRFilterProcessor fir;
    Processor* filter; // owned by fir's child slot
};

} // namespace plexon
