#pragma once

#include "DecoupledPeakDetector.h"
#include "DelayLine.h"
#include "Processor.h"
#include "SoftKneeCurve.h"
#include "TruePeakDetector.h"
#include "ValueListener.h"

#include <memory>
#include <vector>

namespace plexon
{

// Upward expander on the true peak: material whose true-peak level lies below the threshold is
// raised by slope * (dB under threshold), soft inside the knee and at most by the range. The gain
// is smoothed by a decoupled peak detector whose held peak never falls below zero, so only boosts
// take effect; it is applied, with make-up gain, to the input delayed by the true-peak latency.
// Latency: the true-peak detector's 10 (from 88200 Hz) or 17 samples.
// Threads: setParameter and process on the audio thread; prepare with audio stopped.
//
// Parameters: the soft-knee gain computer's (SoftKneeGainComputer::Parameter; ratio 0.1 to 1).
class TruePeakDeExpander : public Processor
{
public:
    using Parameter = SoftKneeGainComputer::Parameter;

    explicit TruePeakDeExpander(int numChannels);
    ~TruePeakDeExpander() override;

    // Receives (channel, gain in dB of the block's last sample) after every block.
    void addGainListener(ValueListener listener);

    void setParameter(int index, double value) override;
    double getParameter(int index) override;

    int getLatency() override;
    void process(double** channels, int numFrames) override;
    int getProcessorID() const override { return 10800; }
    bool isAtRest() const override;

    static constexpr int maxChannels = 2;

protected:
    void prepare() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    SoftKneeGainComputer gainComputer {1.0}; // ratio 0.1 to 1
};

} // namespace plexon
