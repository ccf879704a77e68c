/*
 * Interpolates by an integer factor L by running L short FIRs, one per output phase, over the
 * input scaled by L, instead of filtering a zero-stuffed signal. prepareResampler has to run after
 * loadFilter: it sizes a per-channel buffer of carried history plus one chunk and builds each
 * channel's phase tables from its taps. resample works in chunks of at most maxChunk inputs
 * through the shared sum kernels. It falls back to a tap-by-tap loop when any value in the history
 * or chunk is not finite, and carries the last reach inputs forward.
 */
#include "PolyPhaseUpsampler.h"

#include "FiniteSamples.h"
#include "PlexonAssert.h"
#include "PolyPhaseKernels.h"

#include <algorithm>

namespace plexon
{

PolyPhaseUpsampler::PolyPhaseUpsampler(int numChannels) : PolyPhaseResampler(numChannels, false)
{
}

void PolyPhaseUpsampler::prepareResampler()
{
    PolyPhaseResampler::prepareResampler();
    const int length = getLoadedLength();
    const int factor = std::max(getFactor(), 1);
    // reach is the largest delay any phase uses plus one: length 31 at L 2 gives 30 / 2 + 1 = 16
    // history samples kept before each chunk.
    reach = std::max(length - 1, 0) / factor + 1;
    input.resize(static_cast<size_t>(getNumChannels()));
    phases.resize(static_cast<size_t>(getNumChannels()));
    for (int c = 0; c < getNumChannels(); ++c)
    {
        SampleVector& history = input[static_cast<size_t>(c)];
        history.resize(reach + maxChunk);
        history.clear(reach + maxChunk);
        buildPhases(getFilter().getImpulseResponse(c).getData(), length, phases[static_cast<size_t>(c)]);
    }
    // One row of maxChunk sums per phase, the stride interleavePhases is later given.
    phaseSums.assign(static_cast<size_t>(factor * maxChunk), 0.0);
    // Recorded so that resample can refuse a filter loaded after the last prepare.
    preparedLength = length;
}

int PolyPhaseUpsampler::getOutputLength(int numSamples, int factor) const
{
    // The full convolution length: 100 inputs at L 2 with 31 taps give 200 + 30 = 230.
    return numSamples * resolveFactor(factor) + std::max(getLoadedLength() - 1, 0);
}

// Output i = L j + p receives, from input k, tap t = i - L k = p + L (j - k), in the order of k;
// so phase p is a FIR over the input whose taps, oldest input first, are those of index p + L m,
// m falling.
void PolyPhaseUpsampler::buildPhases(const double* h, int length, Phases& phases) const
{
    const int factor = std::max(getFactor(), 1);
    phases.coefficients.clear();
    phases.delays.clear();
    phases.phaseStart.clear();
    // In this layout each slot holds L coefficients, one per phase, for the same input delay m;
    // slots whose taps are all zero are dropped, and taps before the first coefficient count as
    // zero.
    if (groupsOfFour())
    {
        const int first = getFirstTap();
        for (int m = (length - 1) / factor; m >= 0 && length > 0; --m)
        {
            double taps[4];
            bool any = false;
            for (int p = 0; p < factor; ++p)
            {
                const int t = factor * m + p;
                taps[p] = t >= first && t < length ? h[t] : 0.0;
                any = any || taps[p] != 0.0;
            }
            if (any)
            {
                phases.coefficients.insert(phases.coefficients.end(), taps, taps + factor);
                phases.delays.push_back(m);
            }
        }
        return;
    }

    const bool halfBand = isHalfBand();
    const int centre = (length - 1) / 2;
    const int first = halfBand ? 0 : getFirstTap();
    auto add = [&phases](double tap, int delay) {
        phases.coefficients.push_back(tap);
        phases.delays.push_back(delay);
    };
    for (int p = 0; p < factor; ++p)
    {
        // phaseStart gets one entry per phase plus a final total, so phase p's slots are
        // [phaseStart[p], phaseStart[p + 1]); a phase at or past the length gets an empty range.
        phases.phaseStart.push_back(static_cast<int>(phases.delays.size()));
        // last is the highest tap of phase p: length 7, L 2, p 1 gives 1 + 2 * 2 = 5, so taps 5,
        // 3, 1 with delays 2, 1, 0.
        const int last = p < length ? p + factor * ((length - 1 - p) / factor) : -1;
        for (int t = last; t >= first && t >= 0; t -= factor)
        {
            // Under the half-band flag odd taps are passed over, since loadFilter found all but
            // the centre to be zero; the next test takes the centre in.
            const bool applied = !halfBand || t % 2 == 0;
            if (applied && h[t] != 0.0)
                add(h[t], (t - p) / factor);
            if (halfBand && t == centre && h[t] != 0.0)
                add(h[t], (t - p) / factor);
        }
    }
    phases.phaseStart.push_back(static_cast<int>(phases.delays.size()));
}

void PolyPhaseUpsampler::resample(double** in, double** output, int numSamples)
{
    const int factor = getFactor();
    if (factor == 1)
        return;

    for (int c = 0; c < getNumChannels(); ++c)
    {
        const SampleVector& response = getFilter().getImpulseResponse(c);
        const int length = response.getSize();
        PLEXON_ASSERT(length == preparedLength && static_cast<int>(input.size()) == getNumChannels(),
                      "Upsampler not prepared for the loaded filter: prepared for " << preparedLength << " taps, "
                                                                                     << length << " loaded");
        const double* h = response.getData();
        double* history = input[static_cast<size_t>(c)].getData();
        double* x = history + reach;
        for (int done = 0; done < numSamples;)
        {
            const int n = std::min(maxChunk, numSamples - done);
            const double* source = in[c] + done;
            // Scaling by L makes up for the 1/L gain of putting L - 1 zeros between inputs; the
            // history holds the scaled values.
            const double gain = factor;
            for (int k = 0; k < n; ++k)
                x[k] = gain * source[k];
            double* out = output[c] + factor * done;
            // The tables leave out zero taps, whose products with an infinite or NaN input would
            // be NaN; applyAllTaps multiplies those taps in.
            if (allFinite(history, reach + n))
                upsampleChunk(phases[static_cast<size_t>(c)], x, out, n);
            else
                applyAllTaps(h, length, x, out, n);
            // The last reach inputs become the history (a short chunk keeps part of the old one).
            std::copy(x + n - reach, x + n, history);
            done += n;
        }
    }
}

void PolyPhaseUpsampler::upsampleChunk(const Phases& tables, const double* x, double* out, int numSamples)
{
    if (groupsOfFour())
    {
        accumulateGroupsOfFour(out, numSamples, x, tables.coefficients.data(), tables.delays.data(),
                               static_cast<int>(tables.delays.size()));
        return;
    }
    const int factor = getFactor();
    for (int p = 0; p < factor; ++p)
    {
        // Phase p's sums start from zero because accumulatePhase adds to them.
        double* sums = phaseSums.data() + p * maxChunk;
        std::fill(sums, sums + numSamples, 0.0);
        const int begin = tables.phaseStart[static_cast<size_t>(p)];
        accumulatePhase(sums, numSamples, x, tables.coefficients.data() + begin, tables.delays.data() + begin,
                        tables.phaseStart[static_cast<size_t>(p) + 1] - begin);
    }
    // E.g. L 2 with three inputs gives out = s0[0], s1[0], s0[1], s1[1], s0[2], s1[2].
    interleavePhases(phaseSums.data(), maxChunk, factor, out, numSamples);
}

void PolyPhaseUpsampler::applyAllTaps(const double* h, int length, const double* x, double* out,
                                      int numSamples) const
{
    const int factor = getFactor();
    const bool halfBand = isHalfBand();
    const int centre = (length - 1) / 2;
    const int first = halfBand ? 0 : getFirstTap();
    // Output i = L j + p reads input j - m through tap p + L m; e.g. L 2 and i 5 give j 2 and p 1.
    for (int i = 0; i < numSamples * factor; ++i)
    {
        const int j = i / factor;
        const int p = i % factor;
        double a = 0.0;
        for (int m = p < length ? (length - 1 - p) / factor : -1; m >= 0; --m)
        {
            const int t = p + factor * m;
            const double v = x[j - m];
            if (halfBand ? t % 2 == 0 : t >= first)
                a += h[t] * v;
            if (halfBand && t == centre)
                a += h[t] * v;
        }
        out[i] = a;
    }
}

bool PolyPhaseUpsampler::isAtRest() const
{
    if (!PolyPhaseResampler::isAtRest())
        return false;
    // Only the first reach samples carry into the next call; each chunk writes the rest of the
    // buffer before reading it.
    return std::all_of(input.begin(), input.end(), [this](const SampleVector& history) {
        return std::all_of(history.getData(), history.getData() + reach, [](double v) { return v == 0.0; });
    });
}

} // namespace plexon
