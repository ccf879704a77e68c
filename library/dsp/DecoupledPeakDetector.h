#pragma once

#include "Detector.h"

#include <algorithm>

namespace plexon
{

class Processor;

// Decoupled peak detector: a peak hold with exponential release followed by a one-pole attack
// smoother. Per channel and sample:
//   p        = max(x, releaseKeep * peak)                 releaseKeep = 1 - releaseCoef
//   envelope = attackKeep * envelope + attackCoef * p     attackKeep = 1 - attackCoef
// with coef = 1 - exp(-1 / (0.25 * timeValue * fs)), i.e. a time constant of a quarter of
// timeValue * fs samples (attack 0.15 s at 48 kHz: 1800 samples); a time value of 0 gives coef 1.
// Unattached (coefficients 0) it returns its input and keeps no state.
// The block forms advance two samples per step (see processBlocks), which rounds differently
// from processSample by a few units in the last place; both are one-pole recurrences with a
// feedback factor below 1, so such differences die away instead of adding up.
// Threads: processSample on the audio thread; attach, setParameter, updateCoefficients and reset
// where the owner changes its own settings (its constructor, prepare, setParameter).
class DecoupledPeakDetector final : public Detector
{
public:
    struct Parameter
    {
        enum : int
        {
            attack = 0,  // time value, s
            release = 1, // time value, s
        };
    };

    static constexpr int maxChannels = 2;

    DecoupledPeakDetector(int numChannels, double attack, double release);

    // Sets the owner whose sample rate the coefficients follow, then updates them and resets.
    // The owner is not owned and must outlive the detector's use.
    void attach(Processor& newOwner);

    void updateCoefficients() override;
    void reset() override;

    double processSample(int channel, double x) override
    {
        if (attackCoef == 0.0 || releaseCoef == 0.0)
            return x;
        const double p = std::max(x, releaseKeep * peak[channel]);
        envelope[channel] = attackKeep * envelope[channel] + attackCoef * p;
        peak[channel] = p;
        return envelope[channel];
    }

    // processSample over blocks: values[c][n] is replaced by the envelope after feeding it, for
    // every channel c < numChannels (at most maxChannels) and n < numFrames. The channels advance
    // side by side, their independent recurrences overlapping, and each takes two samples per
    // step, so that one multiplication and one max (peak) or one addition (envelope) lie between
    // a step's state and the next:
    //   p[n+1] = max(releaseKeep^2 p[n-1], max(releaseKeep x[n], x[n+1]))
    //   e[n+1] = attackKeep^2 e[n-1] + (attackCoef attackKeep p[n] + attackCoef p[n+1])
    // with p[n] and e[n] formed beside the chain as processSample does. The same values as
    // processSample up to rounding (see the class comment); a block's odd last sample takes
    // processSample's step exactly.
    void processBlocks(double* const* values, int numChannels, int numFrames) noexcept;

    // processSample over the blocks of every channel for several detectors, each channel's
    // detectors fed that channel's input: outputs[d * numChannels + c][n] receives detectors[d]'s
    // envelope of channel c for inputs[c][n], for d < count (at most maxTogether) and c <
    // numChannels (at most maxChannels). All these recurrences advance side by side, two samples
    // per step as in processBlocks; an output must not be an input.
    static constexpr int maxTogether = 4;
    static void processTogether(DecoupledPeakDetector* const* detectors, int count, int numChannels,
                                const double* const* inputs, double* const* outputs, int numFrames) noexcept;

    std::string getName() const override { return "DcpldPeak"; }
    void setParameter(int index, double value) override;
    double getParameter(int index) const override;
    std::unique_ptr<Detector> clone() const override;
    bool isAtRest() const override;

    int getNumChannels() const noexcept { return numChannels; }

private:
    Processor* owner = nullptr; // not owned; null while unattached
    int numChannels;
    double attack;  // time value, s
    double release; // time value, s
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
    double attackKeep = 1.0;  // 1 - attackCoef
    double releaseKeep = 1.0; // 1 - releaseCoef
    double envelope[maxChannels] = {};
    double peak[maxChannels] = {};
};

} // namespace plexon
