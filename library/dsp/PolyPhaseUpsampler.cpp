#include "PolyPhaseUpsampler.h"

#include "PlexonAssert.h"
#include "PolyPhaseKernels.h"
#include "VectorClones.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace plexon
{

namespace
{
// Factor 4, all phases at once: out[4 j + p] += coefficients[4 s + p] * x[j - delays[s]] for
// s = 0 .. numSlots - 1 in order, for the groups j < numGroups; four groups (sixteen sums) at a
// time stay in registers and are read and written contiguously.
PLEXON_VECTOR_CLONES void accumulateGroupsOfFour(double* __restrict out, int numGroups, const double* __restrict x,
                                             const double* __restrict coefficients, const int* __restrict delays,
                                             int numSlots)
{
    int j = 0;
    for (; j + 4 <= numGroups; j += 4)
    {
        const int i = 4 * j;
        double a00 = out[i + 0], a01 = out[i + 1], a02 = out[i + 2], a03 = out[i + 3];
        double a10 = out[i + 4], a11 = out[i + 5], a12 = out[i + 6], a13 = out[i + 7];
        double a20 = out[i + 8], a21 = out[i + 9], a22 = out[i + 10], a23 = out[i + 11];
        double a30 = out[i + 12], a31 = out[i + 13], a32 = out[i + 14], a33 = out[i + 15];
        for (int s = 0; s < numSlots; ++s)
        {
            const double* hs = coefficients + 4 * s;
            const double h0 = hs[0], h1 = hs[1], h2 = hs[2], h3 = hs[3];
            const double* xs = x + j - delays[s];
            const double x0 = xs[0], x1 = xs[1], x2 = xs[2], x3 = xs[3];
            a00 += h0 * x0;
            a01 += h1 * x0;
            a02 += h2 * x0;
            a03 += h3 * x0;
            a10 += h0 * x1;
            a11 += h1 * x1;
            a12 += h2 * x1;
            a13 += h3 * x1;
            a20 += h0 * x2;
            a21 += h1 * x2;
            a22 += h2 * x2;
            a23 += h3 * x2;
            a30 += h0 * x3;
            a31 += h1 * x3;
            a32 += h2 * x3;
            a33 += h3 * x3;
        }
        out[i + 0] = a00;
        out[i + 1] = a01;
        out[i + 2] = a02;
        out[i + 3] = a03;
        out[i + 4] = a10;
        out[i + 5] = a11;
        out[i + 6] = a12;
        out[i + 7] = a13;
        out[i + 8] = a20;
        out[i + 9] = a21;
        out[i + 10] = a22;
        out[i + 11] = a23;
        out[i + 12] = a30;
        out[i + 13] = a31;
        out[i + 14] = a32;
        out[i + 15] = a33;
    }
    for (int i = 4 * j; i < 4 * numGroups; ++i)
    {
        double a = out[i];
        for (int s = 0; s < numSlots; ++s)
            a += coefficients[4 * s + i % 4] * x[i / 4 - delays[s]];
        out[i] = a;
    }
}
} // namespace

PolyPhaseUpsampler::PolyPhaseUpsampler(int numChannels) : PolyPhaseResampler(numChannels, false), carry(2)
{
}

void PolyPhaseUpsampler::prepareResampler()
{
    const int length = getLoadedLength();
    const int overlap = std::max(length - 1, 0);
    for (SampleVector& c : carry)
    {
        c.resize(overlap);
        c.clear(overlap);
    }
    const int factor = getFactor();
    const int reach = length / factor + 2; // input samples a tap reaches back, or a sum past the block
    paddedInput.assign(static_cast<size_t>(maxGatherBlock + 2 * reach), 0.0);
    phaseSums.assign(static_cast<size_t>(maxGatherBlock + reach), 0.0);
    slotCoefficients.assign(static_cast<size_t>(factor * reach + length + 1), 0.0);
    slotDelays.assign(static_cast<size_t>(length + 1), 0);
    phaseStart.assign(static_cast<size_t>(factor + 1), 0);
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

    const int produced = numSamples * factor;
    for (int c = 0; c < getNumChannels(); ++c)
    {
        const SampleVector& response = getFilter().getImpulseResponse(c);
        const int length = response.getSize();
        const int overlap = std::max(length - 1, 0);
        SampleVector& saved = carry[static_cast<size_t>(c)];
        PLEXON_ASSERT(saved.getSize() == overlap,
                  "Upsampler not prepared for the loaded filter: carry " << saved.getSize() << ", needs " << overlap);

        const double* h = response.getData();
        const double* in = input[c];
        double* out = output[c];

        const double* previous = saved.getData();
        if (!gather(h, length, in, previous, out, numSamples))
        {
            // Clear the whole span first and add the carry: with a block shorter than the carry,
            // the carried samples reach past the block into the new overlap region.
            std::fill(out, out + produced + overlap, 0.0);
            for (int i = 0; i < overlap; ++i)
                out[i] += previous[i];
            scatter(h, length, in, out, numSamples);
        }

        std::copy(out + produced, out + produced + overlap, saved.getData());
    }
}

void PolyPhaseUpsampler::scatter(const double* h, int length, const double* in, double* out, int numSamples) const
{
    const int factor = getFactor();
    const double gain = factor;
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
}

// Output i = L j + p receives, from input k, tap t = i - L k = p + L (j - k), in the order of k;
// so phase p is a FIR over the input whose taps, oldest input first, are those of index p + L m,
// m falling. The sums start as in the scatter: 0.0, plus the carry where there is one.
bool PolyPhaseUpsampler::gather(const double* h, int length, const double* in, const double* previous, double* out,
                                int numSamples)
{
    const int factor = getFactor();
    const int reach = length / factor + 2;
    if (numSamples > maxGatherBlock || static_cast<int>(phaseStart.size()) != factor + 1 ||
        static_cast<int>(slotDelays.size()) < length + 1 ||
        static_cast<int>(paddedInput.size()) < maxGatherBlock + 2 * reach)
        return false;

    // The scaled input between zeros: indices -reach .. numSamples + reach - 1 around x.
    double* x = paddedInput.data() + reach;
    const double gain = factor;
    for (int k = 0; k < numSamples; ++k)
        x[k] = gain * in[k];
    std::fill(x + numSamples, x + numSamples + reach, 0.0);
    if (!allFinite(x, numSamples))
        return false;

    const bool halfBand = isHalfBand();
    if (factor == 4 && !halfBand)
    {
        gatherGroupsOfFour(h, length, x, previous, out, numSamples);
        return true;
    }

    // The taps the scatter applies, by phase, in its order; zero taps left out.
    const int centre = (length - 1) / 2;
    const int first = halfBand ? 0 : getFirstTap();
    int slots = 0;
    for (int p = 0; p < factor; ++p)
    {
        phaseStart[static_cast<size_t>(p)] = slots;
        const int last = p < length ? p + factor * ((length - 1 - p) / factor) : -1;
        for (int t = last; t >= first && t >= 0; t -= factor)
        {
            const bool applied = !halfBand || t % 2 == 0;
            if (applied && h[t] != 0.0)
            {
                slotCoefficients[static_cast<size_t>(slots)] = h[t];
                slotDelays[static_cast<size_t>(slots)] = (t - p) / factor;
                ++slots;
            }
            if (halfBand && t == centre && h[t] != 0.0)
            {
                slotCoefficients[static_cast<size_t>(slots)] = h[t];
                slotDelays[static_cast<size_t>(slots)] = (t - p) / factor;
                ++slots;
            }
        }
    }
    phaseStart[static_cast<size_t>(factor)] = slots;

    const int overlap = std::max(length - 1, 0);
    const int total = numSamples * factor + overlap;
    double* sums = phaseSums.data();
    for (int p = 0; p < factor && p < total; ++p)
    {
        const int count = (total - p + factor - 1) / factor;
        const int carried = std::min(count, (overlap - p + factor - 1) / factor); // L j + p < overlap
        for (int j = 0; j < carried; ++j)
            sums[j] = 0.0 + previous[factor * j + p];
        std::fill(sums + std::max(carried, 0), sums + count, 0.0);
        const int begin = phaseStart[static_cast<size_t>(p)];
        accumulatePhase(sums, count, x, slotCoefficients.data() + begin, slotDelays.data() + begin,
                        phaseStart[static_cast<size_t>(p) + 1] - begin);
        for (int j = 0; j < count; ++j)
            out[factor * j + p] = sums[j];
    }
    return true;
}

// The four phases side by side: slot m holds taps 4 m .. 4 m + 3 (0 where the scatter applies
// none: leading zeros), m falling; slots of four zero taps are left out. A zero tap adds a signed
// zero, which changes no sum, so each phase still gets exactly the scatter's sum.
void PolyPhaseUpsampler::gatherGroupsOfFour(const double* h, int length, const double* x, const double* previous,
                                            double* out, int numSamples)
{
    constexpr int factor = 4;
    const int first = getFirstTap();
    int slots = 0;
    for (int m = (length - 1) / factor; m >= 0; --m)
    {
        double* hs = slotCoefficients.data() + factor * slots;
        bool any = false;
        for (int p = 0; p < factor; ++p)
        {
            const int t = factor * m + p;
            hs[p] = t >= first && t < length ? h[t] : 0.0;
            any = any || hs[p] != 0.0;
        }
        if (any)
            slotDelays[static_cast<size_t>(slots++)] = m;
    }

    const int overlap = std::max(length - 1, 0);
    const int total = numSamples * factor + overlap;
    for (int i = 0; i < overlap; ++i)
        out[i] = 0.0 + previous[i];
    std::fill(out + overlap, out + total, 0.0);
    const int groups = total / factor;
    accumulateGroupsOfFour(out, groups, x, slotCoefficients.data(), slotDelays.data(), slots);
    // The last, incomplete group.
    for (int i = factor * groups; i < total; ++i)
    {
        double a = out[i];
        for (int s = 0; s < slots; ++s)
            a += slotCoefficients[static_cast<size_t>(factor * s + i % factor)] * x[i / factor - slotDelays[static_cast<size_t>(s)]];
        out[i] = a;
    }
}

bool PolyPhaseUpsampler::isAtRest() const
{
    if (!PolyPhaseResampler::isAtRest())
        return false;
    return std::all_of(carry.begin(), carry.end(), [](const SampleVector& c) { return c.holdsOnlyFillValue(); });
}

} // namespace plexon
