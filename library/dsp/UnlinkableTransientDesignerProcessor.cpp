/*
 * Shapes transients by computing a gain in dB for each channel and sample from differences between
 * peak detectors on the rectified signal, then clamping that gain to the limit and applying it. A
 * fast and a slow attack detector give the attack part, and a short and a long release detector
 * give the sustain part. When a control signal is connected, the received gain replaces the
 * computed one. Each sample's gain can be sent on to receivers, and after each channel the
 * listeners get its last gain. prepare retunes and resets the four detectors and sizes the signal
 * buffers.
 */
#include "UnlinkableTransientDesignerProcessor.h"

#include <algorithm>
#include <cmath>

namespace QVLibrary
{

namespace
{
void tune(DecoupledPeakDetector& detector, Processor& owner, double attack, double release)
{
    // Attaches the detector, then sets its parameter 0 to the attack time and parameter 1 to the
    // release time, both in seconds.
    detector.attach(owner);
    detector.setParameter(0, attack);
    detector.setParameter(1, release);
}
} // namespace

UnlinkableTransientDesignerProcessor::UnlinkableTransientDesignerProcessor(int numChannels)
    : Processor(numChannels, 6),
      Signalable(SignalTypeCVDecibels, numChannels, -1, SignalTypeCVDecibels, numChannels, -1),
      attackFast(numChannels, 0.001, 0.2), attackSlow(numChannels, 0.1, 0.2), sustainShort(numChannels, 0.08, 0.08),
      sustainLong(numChannels, 0.08, 0.4)
{
    using Props = ParameterProperties;
    const Props::Predicate always = [](const Props&, Controllable*) { return true; };
    // This predicate holds only while no control signal is connected, or when the owner is not a
    // processor of this type.
    const Props::Predicate unlinked = [](const Props&, Controllable* owner) {
        auto* self = dynamic_cast<UnlinkableTransientDesignerProcessor*>(owner);
        return self == nullptr || !self->isConnected();
    };
    auto make = [&](const char* unit, double minValue, double maxValue) {
        return Props("", "", unit, always, unlinked, minValue, maxValue, 0.001, 1.0);
    };
    // Indices: 0 attack amount, 1 slow attack time, 2 sustain amount, 3 attack time of both
    // sustain detectors, 4 long release, 5 gain limit in dB.
    setParameterProperties({make("", -40, 40), make("s", 0.001, 1.0), make("", -40, 40), make("s", 0.001, 0.5),
                            make("s", 0.01, 2.0), make("dB", 0, 100)});

    tune(attackFast, *this, 0.001, 0.2);
    tune(attackSlow, *this, 0.1, 0.2);
    tune(sustainShort, *this, 0.08, 0.08);
    tune(sustainLong, *this, 0.08, 0.4);
}

void UnlinkableTransientDesignerProcessor::setParameter(int index, double value)
{
    switch (index)
    {
        case 0: attackAmount = value; break;
        case 1: attackSlow.setParameter(0, value); break;
        case 2: sustainAmount = value; break;
        // Both sustain detectors share one attack time, so their difference comes only from their
        // releases.
        case 3:
            sustainLong.setParameter(0, value);
            sustainShort.setParameter(0, value);
            break;
        case 4: sustainLong.setParameter(1, value); break;
        case 5: gainLimit = value; break;
        default: break;
    }
}

double UnlinkableTransientDesignerProcessor::getParameter(int index)
{
    switch (index)
    {
        case 0: return attackAmount;
        case 1: return attackSlow.getParameter(0);
        case 2: return sustainAmount;
        // Reads the long detector alone, since every write sets both to the same value.
        case 3: return sustainLong.getParameter(0);
        case 4: return sustainLong.getParameter(1);
        case 5: return gainLimit;
        default: return 0.0;
    }
}

void UnlinkableTransientDesignerProcessor::addValueListener(ValueListener listener)
{
    valueListeners.push_back(listener);
}

void UnlinkableTransientDesignerProcessor::prepare()
{
    for (auto* detector : {&attackFast, &attackSlow, &sustainShort, &sustainLong})
    {
        detector->updateCoefficients();
        detector->reset();
    }
    prepareSignalBuffers(maxBlockSize);
}

bool UnlinkableTransientDesignerProcessor::isAtRest() const
{
    return attackFast.isAtRest() && attackSlow.isAtRest() && sustainShort.isAtRest() && sustainLong.isAtRest();
}

bool UnlinkableTransientDesignerProcessor::isIdle(int numFrames) const noexcept
{
    if (numFrames < 1)
        return true;
    // With nothing sent or received and both amounts at zero, every gain would be 0 dB, so the
    // detectors are skipped and their state stands still.
    return !hasReceivers() && !isConnected() && attackAmount == 0.0 && sustainAmount == 0.0;
}

void UnlinkableTransientDesignerProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);

    if (isIdle(numFrames))
    {
        // Listeners still hear 0 dB for each channel on an idle block.
        for (int c = 0; c < getNumOfChannels(); ++c)
            for (const auto& listener : valueListeners)
                listener(c, 0.0);
        postProcess(channels, numFrames);
        return;
    }

    beginSentBlock(numFrames);
    const bool sending = hasReceivers();
    const bool receiving = isConnected();

    for (int c = 0; c < getNumOfChannels(); ++c)
    {
        double* samples = channels[c];
        // g carries over between samples, so after the loop it holds the channel's last gain for
        // the listeners.
        double g = 0.0;
        for (int j = 0; j < numFrames; ++j)
        {
            const double x = samples[j];
            if (receiving)
            {
                g = receivedSignalAt(c, j);
            }
            else
            {
                const double level = std::abs(x);
                double attackPart = 0.0;
                // A detector pair runs only while its amount is non-zero, so its state freezes
                // otherwise.
                if (attackAmount != 0.0)
                {
                    const double fast = attackFast.processSample(c, level);
                    const double slow = attackSlow.processSample(c, level);
                    // Only a rise counts: with fast 0.5, slow 0.3 and amount 10, the part is 10 ×
                    // 0.2 = 2 dB; when fast is below slow it is 0.
                    attackPart = fast >= slow ? attackAmount * (fast - slow) : 0.0;
                }
                double sustainPart = 0.0;
                if (sustainAmount != 0.0)
                {
                    const double longRelease = sustainLong.processSample(c, level);
                    const double shortRelease = sustainShort.processSample(c, level);
                    // After a hit the long release stays above the short one, so the difference,
                    // and with it the sustain part, grows in the tail.
                    sustainPart = longRelease >= shortRelease ? sustainAmount * (longRelease - shortRelease) : 0.0;
                }
                g = attackPart + sustainPart;
            }

            // A zero gain leaves the sample bit for bit and skips pow; for example, g = 30 with
            // limit 24 is clamped to 24 dB, a factor of 10^1.2, about 15.85.
            if (g != 0.0)
            {
                g = std::clamp(g, -gainLimit, gainLimit);
                samples[j] = x * std::pow(10.0, g / 20.0);
            }
            // The value sent is the clamped gain, and zeros are sent too.
            if (sending)
                storeSignal(c, j, g);
        }
        for (const auto& listener : valueListeners)
            listener(c, g);
    }

    finishSentBlock();
    if (receiving)
        finishReceivedBlock();

    postProcess(channels, numFrames);
}

} // namespace QVLibrary
