#include "PolyPhaseDownsampler.h"

#include "PlexonAssert.h"
#include "PolyPhaseKernels.h"

#include <algorithm>

namespace plexon
{

PolyPhaseDownsampler::PolyPhaseDownsampler(int numChannels)
    : PolyPhaseResampler(numChannels, true), history(static_cast<size_t>(numChannels))
{
}

int PolyPhaseDownsampler::getOutputLength(int numSamples, int factor) const
{
    const int f = resolveFactor(factor);
    return (numSamples + f - 1) / f;
}

void PolyPhaseDownsampler::prepareResampler()
{
    const int length = getLoadedLength();
    const int factor = getFactor();
    historyLength = std::max(length - 1, 0);
    for (auto& h : history)
        h.assign(static_cast<size_t>(historyLength), 0.0);
    extended.assign(static_cast<size_t>(historyLength + maxChunk), 0.0);
    phaseStride = (historyLength + maxChunk) / factor + 1;
    phases.assign(static_cast<size_t>(phaseStride * factor), 0.0);
    sums.assign(static_cast<size_t>(maxChunk / factor + 1), 0.0);

    // Output k of a chunk is the sum over taps t of h[t] * e[H + k L - t], e the extended input
    // and H the history length. With q = (H - t) mod L that sample is phase q's sample
    // k + (H - t - q) / L, read at phases + q * phaseStride.
    slotCoefficients.clear();
    slotDelays.clear();
    slotCoefficients.reserve(static_cast<size_t>(length));
    slotDelays.reserve(static_cast<size_t>(length));
    if (length > 0)
    {
        const double* h = getFilter().getImpulseResponse(0).getData();
        for (int t = 0; t < length; ++t)
        {
            if (h[t] == 0.0)
                continue;
            const int q = (historyLength - t) % factor;
            const int offset = (historyLength - t - q) / factor;
            slotCoefficients.push_back(h[t]);
            slotDelays.push_back(-(q * phaseStride + offset));
        }
    }
    PolyPhaseResampler::prepareResampler();
}

bool PolyPhaseDownsampler::isAtRest() const
{
    for (const auto& h : history)
        for (double x : h)
            if (x != 0.0)
                return false;
    return true;
}

void PolyPhaseDownsampler::resample(double** input, double** output, int numSamples)
{
    const int factor = getFactor();
    if (factor == 1)
        return;
    PLEXON_ASSERT(static_cast<int>(extended.size()) == historyLength + maxChunk && historyLength == std::max(getLoadedLength() - 1, 0),
              "Downsampler not prepared for the loaded filter");

    // Chunks are multiples of the factor, so the kept phase carries on from one to the next; the
    // outputs written never reach the input of a later chunk, even when output is input.
    for (int start = 0; start < numSamples; start += maxChunk)
        for (int c = 0; c < getNumChannels(); ++c)
            decimateChunk(c, input[c] + start, output[c] + start / factor, std::min(maxChunk, numSamples - start));
}

void PolyPhaseDownsampler::decimateChunk(int channel, const double* in, double* out, int numSamples)
{
    const int factor = getFactor();
    std::vector<double>& saved = history[static_cast<size_t>(channel)];
    const int total = historyLength + numSamples;
    double* e = extended.data();
    std::copy(saved.begin(), saved.end(), e);
    std::copy(in, in + numSamples, e + historyLength);
    std::copy(e + total - historyLength, e + total, saved.begin());

    deinterleavePhases(e, total, factor, phases.data(), phaseStride);

    const int produced = getOutputLength(numSamples, factor);
    std::fill(sums.begin(), sums.begin() + produced, 0.0);
    accumulatePhase(sums.data(), produced, phases.data(), slotCoefficients.data(), slotDelays.data(),
                    static_cast<int>(slotCoefficients.size()));
    std::copy(sums.begin(), sums.begin() + produced, out);
}

} // namespace plexon
