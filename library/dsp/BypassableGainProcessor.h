#pragma once

#include "LinearRamp.h"
#include "Processor.h"

namespace plexon
{

// A gain stage set in dB with an on/off switch. While off, or while the factor is exactly 1.0,
// the signal passes untouched and no sample is touched; while on, every channel is scaled. With a
// ramp time set, a new gain is reached by a straight line in the linear factor over that time
// (the same time at every rate) instead of a step; the held gain is exact.
// Gains strictly below the floor (-100 dB) mean silence: factor 0, read back as the range minimum.
// Latency: 0. No signal state, so always at rest.
// Threads: setParameter and process on the audio thread or under the owner's callback lock.
class BypassableGainProcessor : public Processor
{
public:
    struct Parameter
    {
        enum : int
        {
            gain = 0,    // dB, [minDb, maxDb], step 0.001, text "-oo " below the floor
            enabled = 1, // 0 or 1 ("Off"/"On"; any value > 0 switches on)
        };
    };

    // initialGainDb sets the factor as the gain parameter would (0 dB gives a transparent stage).
    BypassableGainProcessor(int numChannels, double minDb, double maxDb, double initialGainDb);

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    // Time a gain change takes (seconds, >= 0; 0, the default, jumps).
    void setRampSeconds(double seconds);
    // Ends a running ramp at its target; the next gain is taken at once (see LinearRamp::settle).
    void settleRamp() noexcept { ramp.settle(); }

    void process(double** channels, int numFrames) override;

    int getProcessorID() const override { return 30; }
    bool isAtRest() const override { return true; }

protected:
    void prepare() override;

private:
    static constexpr double floorDb = -100.0;

    void updateRampLength();

    double gainFactor = 1.0; // linear, the target
    double rampSeconds = 0.0;
    LinearRamp ramp;
    bool enabled = false;
};

} // namespace plexon
