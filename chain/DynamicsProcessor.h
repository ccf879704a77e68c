#pragma once

#include "BlockSize.h"
#include "DecoupledPeakDetector.h"
#include "DelayLine.h"
#include "HierarchicalProcessor.h"
#include "SampleVector.h"
#include "SoftKneeCurve.h"
#include "Updatable.h"
#include "ValueListener.h"

#include <memory>
#include <vector>

namespace plexon
{

// Soft-knee feed-forward compressor (ratio > 1) or upward expander (ratio < 1) with a range limit,
// make-up gain, look-ahead and an optional side-chain filter in the detector path. The gain change
// is smoothed by a decoupled peak detector. Listeners receive, per block and channel, the most
// extreme gain change (dB) and the rate of activity events (gain changes of at least 2.30769 dB,
// counted once per 1/18 s hold) per second over the last 3 s; events are counted only while an
// activity listener is attached, so an engine nobody meters spends nothing on them.
// Latency: the look-ahead in samples (always even) plus the side-chain filter's latency.
// Threads: setParameter and process on the audio thread or under the owner's lock; prepare with
// audio stopped.
//
// Parameters: 0..6 the soft-knee gain computer's (SoftKneeGainComputer::Parameter; ratio up to
// 100:1), 7 look-ahead (s; re-initializes).
class DynamicsProcessor : public HierarchicalProcessor, public Updatable
{
public:
    struct Parameter
    {
        enum : int
        {
            threshold = SoftKneeGainComputer::threshold,   // dB
            ratio = SoftKneeGainComputer::ratio,           // :1
            makeupGain = SoftKneeGainComputer::makeupGain, // dB
            kneeWidth = SoftKneeGainComputer::kneeWidth,   // dB
            range = SoftKneeGainComputer::range,           // dB
            attack = SoftKneeGainComputer::attack,         // s
            release = SoftKneeGainComputer::release,       // s
            lookahead = SoftKneeGainComputer::numParameters, // s; re-initializes
        };
    };

    explicit DynamicsProcessor(int numChannels);
    ~DynamicsProcessor() override;

    // Puts filter in the detector path without owning it; the owner keeps it alive and gives it
    // this processor's rate.
    void setSidechainFilter(Processor* filter);

    void addGainChangeListener(ValueListener listener);
    void addActivityListener(ValueListener listener);

    void setParameter(int index, double value) override;
    double getParameter(int index) override;

    int getLatency() override;
    void process(double** channels, int numFrames) override;
    int getProcessorID() const override { return 10700; }
    bool isAtRest() const override;

    void update() override { reinitialize(); }

    static constexpr int maxChannels = 2;
    static constexpr int historySlots = 30;

protected:
    void prepare() override;

private:
    // Advances the activity count over a block of gain changes (dB); returns the most extreme one
    // (the lowest when compressing, else the highest).
    double countActivity(int channel, const double* gainChanges, int numFrames, bool compressing) noexcept;
    // The most extreme gain change of a block alone, as countActivity returns it.
    static double extremeOf(const double* gainChanges, int numFrames, bool compressing) noexcept;

    struct Impl;
    std::unique_ptr<Impl> impl;

    SoftKneeGainComputer gainComputer {100.0};
    double lookaheadTime = 0.0; // s
    double activityThreshold = 2.30769; // dB
    int holdCount[maxChannels] = {};
    bool active[maxChannels] = {};
    int holdLength = 0; // samples
    int eventCount[maxChannels] = {};
    int eventHistory[maxChannels][historySlots] = {};
    int historyIndex[maxChannels] = {};
    int slotCount[maxChannels] = {};
    int slotLength = 0; // samples
    int lookaheadSamples = 0;
};

} // namespace plexon
