#include "PolyPhaseUpsampler.h"

#include "QVAssert.h"

#include <algorithm>

namespace QVLibrary
{

PolyPhaseUpsampler::PolyPhaseUpsampler(int numChannels) : PolyPhaseResampler(numChannels, false), carry(2)
{
}

void PolyPhaseUpsampler::prepareResampler()
{
    const int overlap = std::max(getLoadedLength() - 1, 0);
    for (SampleVector& c : carry)
    {
        c.resize(overlap);
        c.clear(overlap);
    }
    PolyPhaseResampler::prepareResampler();
}

int PolyPhaseUpsampler::getOutputLength(int numSamples, int factor) const
{
    return numSamples * resolveFactor(factor) + std::max(getLoadedLength() - 1, 0);
}

void PolyPhaseUpsampler::resample(double** input, double** output, int numSamples)
{
    const int factor = getFactor();
    if (factor == 1)
        return;

    const double gain = factor;
    const int produced = numSamples * factor;
    for (int c = 0; c < getNumChannels(); ++c)
    {
        const SampleVector& response = getFilter().getImpulseResponse(c);
        const int length = response.getSize();
        const int overlap = std::max(length - 1, 0);
        SampleVector& saved = carry[static_cast<size_t>(c)];
        QV_ASSERT(saved.getSize() == overlap,
                  "Upsampler not prepared for the loaded filter: carry " << saved.getSize() << ", needs " << overlap);

        const double* h = response.getData();
        const double* in = input[c];
        double* out = output[c];

        // Clear the whole span first and add the carry: with a block shorter than the carry, the
        // carried samples reach past the block into the new overlap region.
        std::fill(out, out + produced + overlap, 0.0);
        const double* previous = saved.getData();
        for (int i = 0; i < overlap; ++i)
            out[i] += previous[i];

        if (isHalfBand())
        {
            const int centre = (length - 1) / 2;
            for (int k = 0; k < numSamples; ++k)
            {
                const double x = gain * in[k];
                double* o = out + k * factor;
                for (int t = 0; t < length; t += 2)
                    o[t] += h[t] * x;
                o[centre] += h[centre] * x;
            }
        }
        else
        {
            const int first = getFirstTap();
            for (int k = 0; k < numSamples; ++k)
            {
                const double x = gain * in[k];
                double* o = out + k * factor;
                for (int t = first; t < length; ++t)
                    o[t] += h[t] * x;
            }
        }

        std::copy(out + produced, out + produced + overlap, saved.getData());
    }
}

bool PolyPhaseUpsampler::isAtRest() const
{
    if (!PolyPhaseResampler::isAtRest())
        return false;
    return std::all_of(carry.begin(), carry.end(), [](const SampleVector& c) { return c.holdsOnlyFillValue(); });
}

} // namespace QVLibrary
