/*
 * Filters each channel through a peaking band and then a second-order low-pass, both designed from
 * five parameters with the cookbook formulas and divided by a0. setParameter stores a value and
 * redesigns at once, and prepare redesigns at the current rate and clears the history. process
 * steps stereo input as the two lanes of a pair section and mono input through tickSection, with
 * both paths reading and writing the one state array.
 */
#include "HarmonicsShapingFilter.h"

#include "BiquadPair.h"
#include "DesignFrequency.h"
#include "PlexonAssert.h"

#include <cmath>

namespace plexon
{

HarmonicsShapingFilter::HarmonicsShapingFilter(int numChannels) : Processor(numChannels, 5)
{
    // process touches channels[1] and state[1] only when there are two channels, so each channel
    // in use has its own state row.
    PLEXON_ASSERT(numChannels <= maxChannels, "The spectral shaper serves at most two channels: " << numChannels);

    using Props = ParameterProperties;
    setParameterProperties({
        Props("", "", "Hz", {}, {}, 20.0, 20000.0, 0.1, 1.0),
        Props("", "", "dB", {}, {}, -20.0, 20.0, 0.0001, 1.0),
        Props("", "", "", {}, {}, 0.01, 10.0, 0.0001, 1.0),
        Props("", "", "Hz", {}, {}, 20.0, 20000.0, 0.1, 1.0),
        Props("", "", "", {}, {}, 0.01, 10.0, 0.0001, 1.0),
    });
}

double HarmonicsShapingFilter::getParameter(int index)
{
    switch (index)
    {
        case 0: return bellFreq;
        case 1: return bellGain;
        case 2: return bellQ;
        case 3: return lowpassFreq;
        case 4: return lowpassQ;
        default: return 0.0;
    }
}

void HarmonicsShapingFilter::setParameter(int index, double value)
{
    switch (index)
    {
        case 0: bellFreq = value; break;
        case 1: bellGain = value; break;
        case 2: bellQ = value; break;
        case 3: lowpassFreq = value; break;
        case 4: lowpassQ = value; break;
        default: break;
    }
    // The redesign runs for every index, unknown ones included, and leaves the history alone, so
    // the filter carries on from its past samples with the new response. Without a positive rate
    // the value is only stored, and it takes effect at prepare.
    updateCoefficients();
}

void HarmonicsShapingFilter::updateCoefficients()
{
    const double fs = getSampleRate();
    if (fs <= 0.0)
        return;

    // Cookbook peaking band.
    {
        // A is the square root of the linear gain. For example, 6 dB gives A = 10^0.15, about
        // 1.413, and the band peaks at A squared, about 2. At 0 dB, A = 1 makes b equal a, so the
        // band is flat.
        const double A = std::pow(10.0, bellGain / 40.0);
        const double w0 = 6.283185307179586 * limitDesignFrequency(bellFreq, fs) / fs;
        // Example: 1000 Hz at 48000 Hz gives w0 of about 0.1309, and a Q of 0.7071 then gives
        // alpha of about 0.0923. A larger Q narrows the band.
        const double alpha = std::sin(w0) / (2.0 * bellQ);
        const double cosW0 = std::cos(w0);
        bell.b0 = 1.0 + alpha * A;
        bell.b1 = -2.0 * cosW0;
        bell.b2 = 1.0 - alpha * A;
        bell.a0 = 1.0 + alpha / A;
        bell.a1 = -2.0 * cosW0;
        bell.a2 = 1.0 - alpha / A;
        // After the division a0 is exactly 1, which process reads as the sign that a design has
        // run.
        bell = normalisedByA0(bell);
    }

    // Cookbook low-pass: unity gain at DC.
    {
        const double w0 = 6.283185307179586 * limitDesignFrequency(lowpassFreq, fs) / fs;
        const double alpha = std::sin(w0) / (2.0 * lowpassQ);
        const double cosW0 = std::cos(w0);
        // At DC the numerator sums to 2(1 - cos w0) and the denominator to the same value, so the
        // gain there is exactly 1 for any frequency and Q.
        lowpass.b0 = 0.5 * (1.0 - cosW0);
        lowpass.b1 = 1.0 - cosW0;
        lowpass.b2 = 0.5 * (1.0 - cosW0);
        lowpass.a0 = 1.0 + alpha;
        lowpass.a1 = -2.0 * cosW0;
        lowpass.a2 = 1.0 - alpha;
        lowpass = normalisedByA0(lowpass);
    }
}

void HarmonicsShapingFilter::prepare()
{
    // Designing first means the cleared history meets coefficients for the new rate.
    updateCoefficients();
    for (auto& channelState : state)
        for (double& value : channelState)
            value = 0.0;
}

bool HarmonicsShapingFilter::isAtRest() const
{
    for (int c = 0; c < getNumOfChannels(); ++c)
        for (double value : state[c])
            if (value != 0.0)
                return false;
    return true;
}

void HarmonicsShapingFilter::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);

    // Both a0 are 1 once designed; 0 means no rate has been prepared yet.
    if (bell.a0 != 0.0)
    {
        const Coefficients kBell = bell;
        const Coefficients kLowpass = lowpass;
        if (getNumOfChannels() == 2)
        {
            // Both channels as the two lanes of one vector; each lane steps exactly as
            // tickSection does, so each channel is bit-identical to running it alone.
            double* left = channels[0];
            double* right = channels[1];
            const BiquadPairSection bellPair(kBell);
            const BiquadPairSection lowpassPair(kLowpass);
            BiquadPairSection::State sBell, sLowpass;
            // Lane c of each pair holds channel c. Values 0 to 3 of a row belong to the bell and
            // values 4 to 7 to the low-pass.
            for (int i = 0; i < 4; ++i)
            {
                sBell[i] = DoublePair{state[0][i], state[1][i]};
                sLowpass[i] = DoublePair{state[0][4 + i], state[1][4 + i]};
            }
            for (int n = 0; n < numFrames; ++n)
            {
                // The bell's output is the low-pass input for the same sample, the same order the
                // mono path uses.
                const DoublePair y = lowpassPair.tick(bellPair.tick(DoublePair{left[n], right[n]}, sBell), sLowpass);
                left[n] = y[0];
                right[n] = y[1];
            }
            // Writing the lanes back keeps the state array current, so the next block continues
            // from it and isAtRest sees it.
            for (int i = 0; i < 4; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    state[c][i] = sBell[i][c];
                    state[c][4 + i] = sLowpass[i][c];
                }
        }
        else
        {
            double* samples = channels[0];
            double* sBell = state[0];
            double* sLowpass = state[0] + 4;
            for (int n = 0; n < numFrames; ++n)
                samples[n] = tickSection(tickSection(samples[n], sBell, kBell), sLowpass, kLowpass);
        }
    }

    postProcess(channels, numFrames);
}

} // namespace plexon
