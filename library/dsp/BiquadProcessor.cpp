#include "BiquadProcessor.h"

#include "BiquadPair.h"
#include "PlexonAssert.h"

namespace plexon
{

namespace
{
bool acceptAll(const Controllable::ParameterProperties&, Controllable*)
{
    return true;
}
} // namespace

BiquadProcessor::BiquadProcessor(int numChannels, double minFrequencyHz, double minGainDb, double maxGainDb,
                                 double gainGranularity)
    : Processor(numChannels, 3)
{
    PLEXON_ASSERT(numChannels <= maxChannels, "A biquad filter serves at most two channels: " << numChannels);

    setParameterProperties({
        ParameterProperties("", "", "Hz", acceptAll, {}, minFrequencyHz, 20000.0, 0.1, 0.3),
        ParameterProperties("", "", "dB", acceptAll, {}, minGainDb, maxGainDb, gainGranularity, 1.0),
        ParameterProperties("", "", "", acceptAll, {}, 0.01, 10.0, 0.0001, 1.0),
    });
}

double BiquadProcessor::getParameter(int index)
{
    switch (index)
    {
        case 0: return frequency;
        case 1: return gain;
        case 2: return q;
        default: return 0.0;
    }
}

void BiquadProcessor::setParameter(int index, double value)
{
    switch (index)
    {
        case 0: frequency = value; break;
        case 1: gain = value; break;
        case 2: q = value; break;
        default: break;
    }
    designAndNormalise();
}

void BiquadProcessor::designAndNormalise()
{
    computeCoefficients();
    if (a0 != 0.0)
        normalised = normalisedByA0(Normalised {a0, a1, a2, b0, b1, b2});
}

void BiquadProcessor::prepare()
{
    designAndNormalise();
    for (int c = 0; c < getNumOfChannels(); ++c)
        x1[c] = x2[c] = y1[c] = y2[c] = 0.0;
}

bool BiquadProcessor::isAtRest() const
{
    for (int c = 0; c < getNumOfChannels(); ++c)
        if (x1[c] != 0.0 || x2[c] != 0.0 || y1[c] != 0.0 || y2[c] != 0.0)
            return false;
    return true;
}

void BiquadProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);

    const bool designed = normalised.a0 != 0.0;
    const double b0 = normalised.b0, b1 = normalised.b1, b2 = normalised.b2;
    const double a1 = normalised.a1, a2 = normalised.a2;
    if (designed && getNumOfChannels() == 2)
    {
        // Both channels as the two lanes of one vector: every lane goes through exactly the
        // operations of the single-channel loop below, in the same order with nothing
        // fused, so each channel's output is bit-identical to running it alone, while the two dependency chains share one instruction stream.
        double* left = channels[0];
        double* right = channels[1];
        const DoublePair kb0 = {b0, b0}, kb1 = {b1, b1}, kb2 = {b2, b2};
        const DoublePair ka1 = {a1, a1}, ka2 = {a2, a2};
        DoublePair xm1 = {x1[0], x1[1]}, xm2 = {x2[0], x2[1]}, ym1 = {y1[0], y1[1]}, ym2 = {y2[0], y2[1]};
        for (int n = 0; n < numFrames; ++n)
        {
            const DoublePair x = {left[n], right[n]};
            const DoublePair y = kb0 * x + kb1 * xm1 + kb2 * xm2 - ka1 * ym1 - ka2 * ym2;
            xm2 = xm1;
            xm1 = x;
            ym2 = ym1;
            ym1 = y;
            left[n] = y[0];
            right[n] = y[1];
        }
        for (int c = 0; c < 2; ++c)
        {
            x1[c] = xm1[c];
            x2[c] = xm2[c];
            y1[c] = ym1[c];
            y2[c] = ym2[c];
        }
    }
    else if (designed)
    {
        double* samples = channels[0];
        double xm1 = x1[0], xm2 = x2[0], ym1 = y1[0], ym2 = y2[0];
        for (int n = 0; n < numFrames; ++n)
        {
            const double x = samples[n];
            const double y = b0 * x + b1 * xm1 + b2 * xm2 - a1 * ym1 - a2 * ym2;
            xm2 = xm1;
            xm1 = x;
            ym2 = ym1;
            ym1 = y;
            samples[n] = y;
        }
        x1[0] = xm1;
        x2[0] = xm2;
        y1[0] = ym1;
        y2[0] = ym2;
    }

    postProcess(channels, numFrames);
}

} // namespace plexon
