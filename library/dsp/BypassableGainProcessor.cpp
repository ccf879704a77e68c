/*
 * Applies a gain in decibels to every channel, smoothing changes through a ramp, with a switch
 * that bypasses the gain while the ramp keeps advancing. Parameter writes convert dB to a linear
 * factor and set the ramp target. prepare sets the ramp length from the sample rate and resets the
 * ramp to the current factor. process then takes either a per-sample ramped path or a constant
 * multiply.
 */
#include "BypassableGainProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plexon
{

namespace
{
const char* const minusInfinityText = "-oo ";

bool acceptAll(const Controllable::ParameterProperties&, Controllable*)
{
    return true;
}
} // namespace

BypassableGainProcessor::BypassableGainProcessor(int numChannels, double minDb, double maxDb, double initialGainDb)
    : Processor(numChannels, 2)
{
    auto gainToText = [](const ParameterProperties&, double valueDb) -> std::string {
        // Values below floorDb display as the minus-infinity text, and all others with three
        // decimals, such as -6.020.
        if (valueDb < floorDb)
            return minusInfinityText;
        char text[64];
        std::snprintf(text, sizeof(text), "%.3f", valueDb);
        return text;
    };
    auto textToGain = [](const ParameterProperties& props, std::string text) -> double {
        // Only this exact text, trailing space included, maps to the range minimum.
        if (text == minusInfinityText)
            return props.minValue;
        // Unparsable text reads as 0 dB rather than throwing: typed entry must not fail.
        return std::strtod(text.c_str(), nullptr);
    };
    auto switchToText = [](const ParameterProperties&, double value) -> std::string {
        return value == 0.0 ? "Off" : "On";
    };

    setParameterProperties({
        ParameterProperties("", "", "dB", acceptAll, {}, minDb, maxDb, 0.001, 1.0, gainToText, textToGain),
        ParameterProperties("", "", "", acceptAll, {}, 0.0, 1.0, 1.0, 1.0, switchToText),
    });

    // Setting the initial gain through setParameter sets both the factor and the ramp target.
    setParameter(Parameter::gain, initialGainDb);
}

double BypassableGainProcessor::getParameter(int index)
{
    switch (index)
    {
        case Parameter::gain:
            // A zero factor reports the range minimum. Otherwise a factor of 0.5, for example,
            // reads back as about -6.02 dB.
            return gainFactor != 0.0 ? 20.0 * std::log10(std::fabs(gainFactor))
                                     : getParameterProperties(Parameter::gain).minValue;
        case Parameter::enabled:
            return enabled ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

void BypassableGainProcessor::setParameter(int index, double value)
{
    switch (index)
    {
        case Parameter::gain:
            // Exactly the floor still gives 10^-5: only values strictly below it mean silence.
            gainFactor = value < floorDb ? 0.0 : std::pow(10.0, value / 20.0);
            // -6 dB gives a factor of about 0.501, and the ramp moves toward it instead of
            // jumping.
            ramp.setTarget(gainFactor);
            break;
        case Parameter::enabled:
            enabled = value > 0.0;
            break;
        default:
            break;
    }
}

void BypassableGainProcessor::setRampSeconds(double seconds)
{
    rampSeconds = std::max(0.0, seconds);
    updateRampLength();
}

void BypassableGainProcessor::updateRampLength()
{
    // For example, 0.01 seconds at 48000 Hz gives a ramp of 480 samples.
    ramp.setLength(static_cast<int>(std::lround(rampSeconds * getSampleRate())));
}

void BypassableGainProcessor::prepare()
{
    updateRampLength();
    ramp.reset(gainFactor);
}

void BypassableGainProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);

    if (ramp.isRamping() && numFrames > 0)
    {
        // While switched off the ramp still runs, so that switching on never lands mid-ramp.
        const int numChannels = getNumOfChannels();
        for (int n = 0; n < numFrames; ++n)
        {
            const double factor = ramp.next();
            if (enabled)
                for (int c = 0; c < numChannels; ++c)
                    channels[c][n] *= factor;
        }
    }
    else if (enabled && gainFactor != 1.0)
    {
        // A unity factor skips this loop entirely, while a zero factor, from a gain below floorDb,
        // silences the channels here.
        const double factor = gainFactor;
        for (int c = 0; c < getNumOfChannels(); ++c)
        {
            double* samples = channels[c];
            for (int n = 0; n < numFrames; ++n)
                samples[n] *= factor;
        }
    }
    if (numFrames > 0)
        ramp.markRunning();

    postProcess(channels, numFrames);
}

} // namespace plexon
