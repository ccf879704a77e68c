#include "PolyPhaseDownsampler.h"

#include <algorithm>

namespace QVLibrary
{

PolyPhaseDownsampler::PolyPhaseDownsampler(int numChannels) : PolyPhaseResampler(numChannels, true)
{
}

int PolyPhaseDownsampler::getOutputLength(int numSamples, int factor) const
{
    const int f = resolveFactor(factor);
    return (numSamples + f - 1) / f;
}

void PolyPhaseDownsampler::resample(double** input, double** output, int numSamples)
{
    const int factor = getFactor();
    if (factor == 1)
        return;

    const int numChannels = getNumChannels();
    double* piece[2] = {};
    for (int start = 0; start < numSamples; start += maxFilterBlock)
    {
        for (int c = 0; c < numChannels; ++c)
            piece[c] = input[c] + start;
        getFilter().process(piece, std::min(maxFilterBlock, numSamples - start));
    }

    const int produced = getOutputLength(numSamples, factor);
    for (int c = 0; c < numChannels; ++c)
    {
        const double* in = input[c];
        double* out = output[c];
        for (int k = 0; k < produced; ++k)
            out[k] = in[k * factor];
    }
}

} // namespace QVLibrary
