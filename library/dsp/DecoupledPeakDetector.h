#pragma once

#include "Detector.h"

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
//
// The recurrences advance two samples per step, so that one multiplication and one max (peak) or
// one addition (envelope) lie between a step's state and the next, with x[n] the first sample of
// a step and the state p[n-1], e[n-1] before it:
//   p[n]   = max(x[n], releaseKeep p[n-1])
//   e[n]   = attackKeep e[n-1] + attackCoef p[n]
//   p[n+1] = max(max(x[n+1], releaseKeep x[n]), releaseKeep^2 p[n-1])
//   e[n+1] = attackKeep^2 e[n-1] + (attackCoef attackKeep p[n] + attackCoef p[n+1])
// p[n] and e[n] are formed beside the chain. The steps pair each channel's samples counted from
// its last reset, whichever calls they arrive in: processSample and the block forms give the same
// doubles for any split of the signal. The pairs round differently from single steps by a few
// units in the last place; these are one-pole recurrences with factors below 1, so such
// differences die away instead of adding up.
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
        return state[channel].step(steps, x);
    }

    // processSample over blocks: values[c][n] is replaced by the envelope after feeding it, for
    // every channel c < numChannels (at most maxChannels) and n < numFrames. The same doubles as
    // processSample; the channels advance side by side, their independent recurrences overlapping.
    void processBlocks(double* const* values, int numChannels, int numFrames) noexcept;

    // processSample over the blocks of every channel for several detectors, each channel's
    // detectors fed that channel's input: outputs[d * numChannels + c][n] receives detectors[d]'s
    // envelope of channel c for inputs[c][n], for d < count (at most maxTogether) and c <
    // numChannels (at most maxChannels). All these recurrences advance side by side, each giving
    // processSample's doubles; an output must not be an input.
    static constexpr int maxTogether = 4;
    static void processTogether(DecoupledPeakDetector* const* detectors, int count, int numChannels,
                                const double* const* inputs, double* const* outputs, int numFrames) noexcept;

    std::string getName() const override { return "DcpldPeak"; }
    void setParameter(int index, double value) override;
    double getParameter(int index) const override;
    std::unique_ptr<Detector> clone() const override;
    bool isAtRest() const override;

    int getNumChannels() const noexcept { return numChannels; }

    // The factors of the two-sample steps (class comment), shared with the block kernels.
    struct Steps
    {
        double attackCoef = 0.0, attackKeep = 1.0, releaseKeep = 1.0;
        double attackCoefKeep = 0.0, attackKeepSquared = 1.0, releaseKeepSquared = 1.0;
    };

    // One channel's recurrence. Between the two samples of a step it also holds the state before
    // the step and the step's first input, which the second sample needs.
    struct ChannelState
    {
        double peak = 0.0;
        double envelope = 0.0;
        double peakBefore = 0.0;
        double envelopeBefore = 0.0;
        double firstInput = 0.0;
        bool midStep = false;

        // Feeds x and returns the envelope after it, with exactly the operations of the block
        // kernels: max(x, held) written as held > x ? held : x (the same, also for a NaN in either).
        double step(const Steps& k, double x) noexcept
        {
            if (!midStep)
            {
                peakBefore = peak;
                envelopeBefore = envelope;
                firstInput = x;
                const double held = k.releaseKeep * peak;
                peak = held > x ? held : x;
                envelope = k.attackKeep * envelope + k.attackCoef * peak;
            }
            else
            {
                const double decayed = k.releaseKeep * firstInput;
                const double pair = decayed > x ? decayed : x;
                const double held = k.releaseKeepSquared * peakBefore;
                const double p = held > pair ? held : pair;
                envelope = k.attackKeepSquared * envelopeBefore + (k.attackCoefKeep * peak + k.attackCoef * p);
                peak = p;
            }
            midStep = !midStep;
            return envelope;
        }
    };

private:
    Processor* owner = nullptr; // not owned; null while unattached
    int numChannels;
    double attack;  // time value, s
    double release; // time value, s
    double attackCoef = 0.0;
    double releaseCoef = 0.0;
    Steps steps;
    ChannelState state[maxChannels];
};

} // namespace plexon
