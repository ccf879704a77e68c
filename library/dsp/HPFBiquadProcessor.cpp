/*
 * Builds the high-pass section from the base's current frequency and Q at the given sample rate.
 */
#include "HPFBiquadProcessor.h"

namespace plexon
{

HPFBiquadProcessor::HPFBiquadProcessor(int numChannels) : BiquadProcessor(numChannels, 5.0, 0.0, 0.0, 0.0) {}

BiquadCoefficients HPFBiquadProcessor::design(double sampleRate) const
{
    return cookbook::highPass(frequency, q, sampleRate);
}

} // namespace plexon
