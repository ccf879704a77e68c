/*
 * Converts channels 0 and 1 in place between left/right and mid/side, between the base class's
 * preProcess and postProcess calls.
 */
#include "MSProcessor.h"

namespace plexon
{

MSProcessor::MSProcessor(int numChannels, bool encodeMode) : Processor(numChannels, 0), encode(encodeMode)
{
    setParameterProperties({});
}

void MSProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);

    if (getNumOfChannels() > 1)
    {
        double* first = channels[0];
        double* second = channels[1];
        // Halving only on encode makes decoding exact: L = 1, R = 0.5 encodes to M = 0.75, S =
        // 0.25, which decode back to 1 and 0.5.
        const double scale = encode ? 0.5 : 1.0;
        for (int n = 0; n < numFrames; ++n)
        {
            const double a = first[n];
            const double b = second[n];
            first[n] = (a + b) * scale;
            second[n] = (a - b) * scale;
        }
    }

    postProcess(channels, numFrames);
}

} // namespace plexon
