/*
 * Shapes transients with a gain in dB for each sample. process works in chunks of chunkFrames: it
 * rectifies every channel and runs the enabled envelope detectors over all channels together. It
 * then forms each channel's gain from envelope differences, or reads it from a connected sender,
 * bounds it, converts it to a factor and multiplies the samples. Intermediate buffers come from
 * the one scratch vector, and listeners get each channel's last gain after the block.
 */
#include "TransientDesigner.h"

#include "FastMath.h"
#include "VectorClones.h"

#include <algorithm>
#include <cmath>

namespace plexon
{

namespace
{
constexpr int chunkFrames = TransientDesigner::chunkFrames;

PLEXON_VECTOR_CLONES void magnitudes(const double* __restrict x, double* __restrict levels, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
        levels[j] = std::abs(x[j]);
}

// The part of one envelope pair (dB): amount * (leading - trailing) while the leading envelope is
// at or above the trailing one, else 0. setPart stores it, addPart adds it to what is stored.
inline double partOf(double leading, double trailing, double amount) noexcept
{
    // blend yields its second argument where the condition holds, else its third, which keeps the
    // loops branch-free. Example: leading -10 dB, trailing -16 dB and amount 2 give 12; leading
    // -20 dB gives 0.
    return blend(leading >= trailing, amount * (leading - trailing), 0.0);
}

PLEXON_VECTOR_CLONES void setPart(double* __restrict gains, const double* __restrict leading,
                              const double* __restrict trailing, double amount, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
        gains[j] = partOf(leading[j], trailing[j], amount);
}

PLEXON_VECTOR_CLONES void addPart(double* __restrict gains, const double* __restrict leading,
                              const double* __restrict trailing, double amount, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
        gains[j] = gains[j] + partOf(leading[j], trailing[j], amount);
}

// Adding 0.0 turns a -0.0 into +0.0, as addPart's addition does. setPart leaves a -0.0 when a
// negative amount meets an equal pair. Both branches therefore leave the gains in the same form.
PLEXON_VECTOR_CLONES void addZero(double* gains, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
        gains[j] = gains[j] + 0.0;
}

// Where the gain (dB) is not 0 it is bounded by +-limit (and applied by applyGains); elsewhere it
// and the sample stay as they are.
PLEXON_VECTOR_CLONES void boundGains(double* __restrict gains, double limit, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
    {
        const double g = gains[j];
        // Example with limit 12: 20 becomes 12, -30 becomes -12, 5 stays 5 and an exact 0 stays 0.
        gains[j] = blend(g != 0.0, blend(g < -limit, -limit, blend(limit < g, limit, g)), g); // std::clamp
    }
}

PLEXON_VECTOR_CLONES void applyGains(double* __restrict samples, const double* __restrict gains,
                                 const double* __restrict factors, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
        samples[j] = blend(gains[j] != 0.0, samples[j] * factors[j], samples[j]);
}

using PeakParameter = DecoupledPeakDetector::Parameter;

void tune(DecoupledPeakDetector& detector, Processor& owner, double attack, double release)
{
    detector.attach(owner);
    detector.setParameter(PeakParameter::attack, attack);
    detector.setParameter(PeakParameter::release, release);
}
} // namespace

TransientDesigner::TransientDesigner(int numChannels)
    : Processor(numChannels, 6),
      Signalable(SignalTypeCVDecibels, numChannels, -1, SignalTypeCVDecibels, numChannels, -1),
      attackFast(numChannels, 0.001, 0.2), attackSlow(numChannels, 0.1, 0.2), sustainShort(numChannels, 0.08, 0.08),
      sustainLong(numChannels, 0.08, 0.4), scratch(static_cast<size_t>(scratchChunks * chunkFrames))
{
    using Props = ParameterProperties;
    const Props::Predicate always = [](const Props&, Controllable*) { return true; };
    // Returns false only for a TransientDesigner connected to a sender, because the sender's gains
    // then replace its own and these parameters have no effect.
    const Props::Predicate unlinked = [](const Props&, Controllable* owner) {
        auto* self = dynamic_cast<TransientDesigner*>(owner);
        return self == nullptr || !self->isConnected();
    };
    auto make = [&](const char* unit, double minValue, double maxValue) {
        return Props("", "", unit, always, unlinked, minValue, maxValue, 0.001, 1.0);
    };
    // These are in Parameter order: attack amount, slow attack time, sustain amount, sustain
    // attack time, long release time, gain limit.
    setParameterProperties({make("", -40, 40), make("s", 0.001, 1.0), make("", -40, 40), make("s", 0.001, 0.5),
                            make("s", 0.01, 2.0), make("dB", 0, 100)});

    // attackFast keeps both of these times and sustainShort keeps its release; the other times
    // follow setParameter.
    tune(attackFast, *this, 0.001, 0.2);
    tune(attackSlow, *this, 0.1, 0.2);
    tune(sustainShort, *this, 0.08, 0.08);
    tune(sustainLong, *this, 0.08, 0.4);
}

void TransientDesigner::setParameter(int index, double value)
{
    switch (index)
    {
        case Parameter::attackAmount: attackAmount = value; break;
        case Parameter::slowAttackTime: attackSlow.setParameter(PeakParameter::attack, value); break;
        case Parameter::sustainAmount: sustainAmount = value; break;
        // Both sustain envelopes get the same attack, so the sustain part comes from their
        // differing releases.
        case Parameter::sustainAttackTime:
            sustainLong.setParameter(PeakParameter::attack, value);
            sustainShort.setParameter(PeakParameter::attack, value);
            break;
        case Parameter::longReleaseTime: sustainLong.setParameter(PeakParameter::release, value); break;
        case Parameter::gainLimit: gainLimit = value; break;
        // Unknown indexes are ignored, just as getParameter returns 0 for them.
        default: break;
    }
}

double TransientDesigner::getParameter(int index)
{
    switch (index)
    {
        case Parameter::attackAmount: return attackAmount;
        case Parameter::slowAttackTime: return attackSlow.getParameter(PeakParameter::attack);
        case Parameter::sustainAmount: return sustainAmount;
        case Parameter::sustainAttackTime: return sustainLong.getParameter(PeakParameter::attack);
        case Parameter::longReleaseTime: return sustainLong.getParameter(PeakParameter::release);
        case Parameter::gainLimit: return gainLimit;
        default: return 0.0;
    }
}

void TransientDesigner::addValueListener(ValueListener listener)
{
    valueListeners.push_back(listener);
}

void TransientDesigner::prepare()
{
    // Recomputes each detector's coefficients for the current rate, then clears its envelope
    // state.
    for (auto* detector : {&attackFast, &attackSlow, &sustainShort, &sustainLong})
    {
        detector->updateCoefficients();
        detector->reset();
    }
    prepareSignalBuffers(maxBlockSize);
}

bool TransientDesigner::isAtRest() const
{
    return attackFast.isAtRest() && attackSlow.isAtRest() && sustainShort.isAtRest() && sustainLong.isAtRest();
}

bool TransientDesigner::isIdle(int numFrames) const noexcept
{
    // Idle when nothing is sent or received and both amounts are 0: every gain would be 0 dB, so
    // the audio passes unchanged.
    if (numFrames < 1)
        return true;
    return !hasReceivers() && !isConnected() && attackAmount == 0.0 && sustainAmount == 0.0;
}

void TransientDesigner::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);

    if (isIdle(numFrames))
    {
        // Listeners still get 0 dB for every channel, so an idle block reads as no gain.
        for (int c = 0; c < getNumOfChannels(); ++c)
            for (const auto& listener : valueListeners)
                listener(c, 0.0);
        postProcess(channels, numFrames);
        return;
    }

    beginSentBlock(numFrames);
    const bool sending = hasReceivers();
    const bool receiving = isConnected();

    // Per chunk: the envelopes of the rectified input of every channel at once (all channels'
    // recurrences side by side), then per channel the gain (dB) of every sample, from the
    // envelopes or from the sender, bounded, converted and applied.
    const int numChannels = getNumOfChannels();
    // Scratch is split into chunks: one level buffer per channel, the gains, the factors, then the
    // envelopes, scratchChunks in all.
    double* levels[DecoupledPeakDetector::maxChannels] = {scratch.data(), scratch.data() + chunkFrames};
    double* gains = levels[1] + chunkFrames;
    double* factors = gains + chunkFrames;
    double* envelopes[envelopeChunks] = {};
    for (int e = 0; e < envelopeChunks; ++e)
        envelopes[e] = factors + (1 + e) * chunkFrames;
    // Each pair lists its leading envelope first, so pair d reads envelopes d and d + 1. Example
    // with two channels and both amounts set: envelopes 0-1 are fast, 2-3 slow, 4-5 long and 6-7
    // short, one per channel. Channel 1's attack part is then envelopes[1] against envelopes[3].
    DecoupledPeakDetector* detectors[DecoupledPeakDetector::maxTogether] = {};
    int numDetectors = 0;
    if (attackAmount != 0.0)
    {
        detectors[numDetectors++] = &attackFast;
        detectors[numDetectors++] = &attackSlow;
    }
    if (sustainAmount != 0.0)
    {
        detectors[numDetectors++] = &sustainLong;
        detectors[numDetectors++] = &sustainShort;
    }

    double lastGains[DecoupledPeakDetector::maxChannels] = {};
    for (int start = 0; start < numFrames; start += chunkFrames)
    {
        // Example: 600 frames run as chunks of 256, 256 and 88.
        const int n = std::min(chunkFrames, numFrames - start);
        // With a sender connected its gains are used, so the envelopes are not computed.
        if (!receiving)
        {
            for (int c = 0; c < numChannels; ++c)
                magnitudes(channels[c] + start, levels[c], n);
            DecoupledPeakDetector::processTogether(detectors, numDetectors, numChannels, levels, envelopes, n);
        }
        for (int c = 0; c < numChannels; ++c)
        {
            double* x = channels[c] + start;
            if (receiving)
            {
                for (int j = 0; j < n; ++j)
                    gains[j] = receivedSignalAt(c, start + j);
            }
            else
            {
                // attackPart + sustainPart, each 0.0 while its amount is 0; detector d's envelope
                // of channel c is envelopes[d * numChannels + c].
                int d = 0;
                if (attackAmount != 0.0)
                {
                    setPart(gains, envelopes[d * numChannels + c], envelopes[(d + 1) * numChannels + c], attackAmount,
                            n);
                    d += 2;
                }
                else
                {
                    std::fill(gains, gains + n, 0.0);
                }
                if (sustainAmount != 0.0)
                    addPart(gains, envelopes[d * numChannels + c], envelopes[(d + 1) * numChannels + c],
                            sustainAmount, n);
                else
                    addZero(gains, n);
            }

            boundGains(gains, gainLimit, n);
            FastMath::gainsFromDecibels(gains, factors, n);
            applyGains(x, gains, factors, n);
            if (sending)
                for (int j = 0; j < n; ++j)
                    storeSignal(c, start + j, gains[j]);
            // n is at least 1 here, because empty blocks leave through the idle path.
            lastGains[c] = gains[n - 1];
        }
    }
    for (int c = 0; c < numChannels; ++c)
        for (const auto& listener : valueListeners)
            listener(c, lastGains[c]);

    // finishSentBlock pairs with beginSentBlock; the received block is finished only when one was
    // read.
    finishSentBlock();
    if (receiving)
        finishReceivedBlock();

    postProcess(channels, numFrames);
}

} // namespace plexon
