/*
 * Holds frequency, gain and Q and turns them into coefficients through the subclass's design
 * whenever a parameter changes or prepare runs. It filters one or two channels in direct form I,
 * keeping state per channel. Until redesign succeeds at a positive sample rate, process leaves the
 * audio between preProcess and postProcess unchanged.
 */
#include "BiquadProcessor.h"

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
    // State exists for only two channels, so this bound must hold.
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
        case Parameter::frequency: return frequency;
        case Parameter::gain: return gain;
        case Parameter::q: return q;
        default: return 0.0;
    }
}

void BiquadProcessor::setParameter(int index, double value)
{
    switch (index)
    {
        case Parameter::frequency: frequency = value; break;
        case Parameter::gain: gain = value; break;
        case Parameter::q: q = value; break;
        default: break;
    }
    // Every call redesigns, even for an unknown index. The state is kept, so a parameter change
    // does not reset the filter.
    redesign();
}

void BiquadProcessor::redesign()
{
    const double fs = getSampleRate();
    // Before a sample rate is known, the old coefficients and the designed flag stay as they were.
    if (fs <= 0.0)
        return;
    coefficients = design(fs);
    designed = true;
}

void BiquadProcessor::prepare()
{
    redesign();
    for (auto& channelState : state)
        channelState = {};
}

bool BiquadProcessor::isAtRest() const
{
    for (int c = 0; c < getNumOfChannels(); ++c)
        if (!state[c].isAtRest())
            return false;
    return true;
}

void BiquadProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);

    // The coefficients are copied once per block, so the inner loops read a local value.
    const BiquadCoefficients k = coefficients;
    if (designed && getNumOfChannels() == 2)
    {
        // Both channels as the two lanes of one vector: each channel's output is bit-identical to
        // running it alone, while the two dependency chains share one instruction stream.
        double* left = channels[0];
        double* right = channels[1];
        // Both channels' states are packed into lanes before the loop and split back after it. The
        // next block then continues each channel where it stopped.
        DirectFormIState<DoublePair> s = joinLanes(state[0], state[1]);
        for (int n = 0; n < numFrames; ++n)
        {
            const DoublePair y = directFormIStep(k, DoublePair {left[n], right[n]}, s);
            left[n] = y[0];
            right[n] = y[1];
        }
        for (int c = 0; c < 2; ++c)
            state[c] = laneOf(s, c);
    }
    else if (designed)
    {
        // Only channel 0 is filtered here, which is the one-channel case.
        double* samples = channels[0];
        DirectFormIState<double> s = state[0];
        for (int n = 0; n < numFrames; ++n)
            samples[n] = directFormIStep(k, samples[n], s);
        state[0] = s;
    }

    postProcess(channels, numFrames);
}

} // namespace plexon
