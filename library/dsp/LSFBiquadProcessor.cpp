/*
 * Builds the low-shelf section from the base's current frequency, gain and Q at the given sample
 * rate.
 */
#include "LSFBiquadProcessor.h"

namespace plexon
{

LSFBiquadProcessor::LSFBiquadProcessor(int numChannels) : BiquadProcessor(numChannels, 20.0, -20.0, 20.0, 0.0001) {}

BiquadCoefficients LSFBiquadProcessor::design(double sampleRate) const
{
    return cookbook::lowShelf(frequency, gain, q, sampleRate);
}

} // namespace plexon
