#include "PartitionedConvolver.h"

#include "PlexonAssert.h"
#include "VectorClones.h"

#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace plexon
{

namespace
{
// The complex multiply-accumulates over split spectra, as restrict-qualified plain loops the
// compiler vectorises. Their bodies are compiled twice: for the baseline instruction set and, on
// x86-64, for AVX2 with FMA (four doubles per operation and fused multiply-adds) and for AVX-512
// (eight), chosen once at run time by what the processor supports; the build itself stays at the
// baseline. Each product goes into one running sum per real and imaginary part, so that with fused
// multiply-adds a partition costs four operations a bin, where summing each partition's products
// apart first took six (measured with the data in the first-level cache: 0.48 -> 0.40 ns a bin for
// two partitions).
#if defined(__GNUC__)
#define PLEXON_KERNEL_BODY inline __attribute__((always_inline))
#else
#define PLEXON_KERNEL_BODY inline
#endif

// re + i im += x * h, one running sum per part.
PLEXON_KERNEL_BODY void addProduct(double& re, double& im, double xRe, double xIm, double hRe, double hIm)
{
    re += xRe * hRe;
    re -= xIm * hIm;
    im += xRe * hIm;
    im += xIm * hRe;
}

// sum = base + x * h
PLEXON_KERNEL_BODY void multiplyAddBody(double* __restrict sumRe, double* __restrict sumIm,
                                    const double* __restrict baseRe, const double* __restrict baseIm,
                                    const double* __restrict xRe, const double* __restrict xIm,
                                    const double* __restrict hRe, const double* __restrict hIm, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        double re = baseRe[k];
        double im = baseIm[k];
        addProduct(re, im, xRe[k], xIm[k], hRe[k], hIm[k]);
        sumRe[k] = re;
        sumIm[k] = im;
    }
}

// acc += x1 * h1 + x2 * h2 (add) or acc = x1 * h1 + x2 * h2: two partitions per pass halve the
// accumulator traffic, and writing the first pass's products spares clearing the accumulator.
// (0.0 plus the first product is that product exactly.)
template <bool add>
PLEXON_KERNEL_BODY void multiplyAccumulate2Body(double* __restrict accRe, double* __restrict accIm,
                                            const double* __restrict x1Re, const double* __restrict x1Im,
                                            const double* __restrict h1Re, const double* __restrict h1Im,
                                            const double* __restrict x2Re, const double* __restrict x2Im,
                                            const double* __restrict h2Re, const double* __restrict h2Im, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        double re = add ? accRe[k] : 0.0;
        double im = add ? accIm[k] : 0.0;
        addProduct(re, im, x1Re[k], x1Im[k], h1Re[k], h1Im[k]);
        addProduct(re, im, x2Re[k], x2Im[k], h2Re[k], h2Im[k]);
        accRe[k] = re;
        accIm[k] = im;
    }
}

// acc += x * h (add) or acc = x * h
template <bool add>
PLEXON_KERNEL_BODY void multiplyAccumulateBody(double* __restrict accRe, double* __restrict accIm,
                                           const double* __restrict xRe, const double* __restrict xIm,
                                           const double* __restrict hRe, const double* __restrict hIm, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        double re = add ? accRe[k] : 0.0;
        double im = add ? accIm[k] : 0.0;
        addProduct(re, im, xRe[k], xIm[k], hRe[k], hIm[k]);
        accRe[k] = re;
        accIm[k] = im;
    }
}

using MultiplyAdd = void (*)(double*, double*, const double*, const double*, const double*, const double*,
                             const double*, const double*, int);
using MultiplyAccumulate2 = void (*)(double*, double*, const double*, const double*, const double*, const double*,
                                     const double*, const double*, const double*, const double*, int);
using MultiplyAccumulate = void (*)(double*, double*, const double*, const double*, const double*, const double*,
                                    int);

struct Kernels
{
    MultiplyAdd multiplyAdd;
    MultiplyAccumulate2 multiplyAccumulate2;
    MultiplyAccumulate multiplyAccumulate;
    MultiplyAccumulate2 multiply2; // writes instead of adding
    MultiplyAccumulate multiply;
};

void multiplyAddBaseline(double* sumRe, double* sumIm, const double* baseRe, const double* baseIm, const double* xRe,
                         const double* xIm, const double* hRe, const double* hIm, int bins)
{
    multiplyAddBody(sumRe, sumIm, baseRe, baseIm, xRe, xIm, hRe, hIm, bins);
}

template <bool add>
void multiplyAccumulate2Baseline(double* accRe, double* accIm, const double* x1Re, const double* x1Im,
                                 const double* h1Re, const double* h1Im, const double* x2Re, const double* x2Im,
                                 const double* h2Re, const double* h2Im, int bins)
{
    multiplyAccumulate2Body<add>(accRe, accIm, x1Re, x1Im, h1Re, h1Im, x2Re, x2Im, h2Re, h2Im, bins);
}

template <bool add>
void multiplyAccumulateBaseline(double* accRe, double* accIm, const double* xRe, const double* xIm, const double* hRe,
                                const double* hIm, int bins)
{
    multiplyAccumulateBody<add>(accRe, accIm, xRe, xIm, hRe, hIm, bins);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define PLEXON_HAVE_AVX2_KERNELS 1
// The wide variants of the three bodies for one target (AVX2 or AVX-512, each with FMA).
#define PLEXON_WIDE_SPECTRUM_KERNELS(suffix, targetSpec)                                                        \
    __attribute__((target(targetSpec))) void multiplyAdd##suffix(double* sumRe, double* sumIm,                   \
                                                                 const double* baseRe, const double* baseIm,     \
                                                                 const double* xRe, const double* xIm,           \
                                                                 const double* hRe, const double* hIm, int bins) \
    {                                                                                                            \
        multiplyAddBody(sumRe, sumIm, baseRe, baseIm, xRe, xIm, hRe, hIm, bins);                                 \
    }                                                                                                            \
    template <bool add>                                                                                          \
    __attribute__((target(targetSpec))) void multiplyAccumulate2##suffix(                                        \
        double* accRe, double* accIm, const double* x1Re, const double* x1Im, const double* h1Re,                \
        const double* h1Im, const double* x2Re, const double* x2Im, const double* h2Re, const double* h2Im,      \
        int bins)                                                                                                \
    {                                                                                                            \
        multiplyAccumulate2Body<add>(accRe, accIm, x1Re, x1Im, h1Re, h1Im, x2Re, x2Im, h2Re, h2Im, bins);        \
    }                                                                                                            \
    template <bool add>                                                                                          \
    __attribute__((target(targetSpec))) void multiplyAccumulate##suffix(double* accRe, double* accIm,            \
                                                                        const double* xRe, const double* xIm,    \
                                                                        const double* hRe, const double* hIm,    \
                                                                        int bins)                                \
    {                                                                                                            \
        multiplyAccumulateBody<add>(accRe, accIm, xRe, xIm, hRe, hIm, bins);                                     \
    }

PLEXON_WIDE_SPECTRUM_KERNELS(Avx2, "avx2,fma")
// Eight doubles per operation where the processor has AVX-512.
PLEXON_WIDE_SPECTRUM_KERNELS(Avx512, "avx512f,fma")
#endif

// Direct convolution: out[n] = sum of taps[j] * history[n + j] over j < length for n < count, taps
// holding the response reversed. history must be readable for roundUp(count, directGroup) +
// length - 1 values.
constexpr int directGroup = 32;

using DirectConvolve = void (*)(const double*, int, const double*, double*, int);

void directConvolveBaseline(const double* __restrict taps, int length, const double* __restrict history,
                            double* __restrict out, int count)
{
    std::fill(out, out + count, 0.0);
    for (int j = 0; j < length; ++j)
    {
        const double tap = taps[j];
        const double* x = history + j;
        for (int n = 0; n < count; ++n)
            out[n] += tap * x[n];
    }
}

#if defined(PLEXON_HAVE_AVX2_KERNELS)
// directGroup outputs in eight registers per pass over the taps: per tap one broadcast and eight
// independent fused multiply-adds straight from the history (enough chains to hide the latency of
// each), and no accumulator traffic through memory.
__attribute__((target("avx2,fma"))) void directConvolveAvx2(const double* taps, int length, const double* history,
                                                             double* out, int count)
{
    constexpr int lanes = 4;
    constexpr int chains = directGroup / lanes;
    for (int n = 0; n < count; n += directGroup)
    {
        __m256d acc[chains];
        for (auto& a : acc)
            a = _mm256_setzero_pd();
        const double* x = history + n;
        for (int j = 0; j < length; ++j)
        {
            const __m256d tap = _mm256_broadcast_sd(taps + j);
            for (int c = 0; c < chains; ++c)
                acc[c] = _mm256_fmadd_pd(tap, _mm256_loadu_pd(x + j + lanes * c), acc[c]);
        }
        for (int c = 0; c < chains; ++c)
            _mm256_storeu_pd(out + n + lanes * c, acc[c]);
    }
}
#endif

DirectConvolve directConvolve()
{
    static const DirectConvolve chosen = [] {
#if defined(PLEXON_HAVE_AVX2_KERNELS)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return directConvolveAvx2;
#endif
        return directConvolveBaseline;
    }();
    return chosen;
}

const Kernels& kernels()
{
    static const Kernels chosen = [] {
#if defined(PLEXON_HAVE_AVX2_KERNELS)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f"))
            return Kernels {multiplyAddAvx512, multiplyAccumulate2Avx512<true>, multiplyAccumulateAvx512<true>,
                            multiplyAccumulate2Avx512<false>, multiplyAccumulateAvx512<false>};
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            return Kernels {multiplyAddAvx2, multiplyAccumulate2Avx2<true>, multiplyAccumulateAvx2<true>,
                            multiplyAccumulate2Avx2<false>, multiplyAccumulateAvx2<false>};
#endif
        return Kernels {multiplyAddBaseline, multiplyAccumulate2Baseline<true>, multiplyAccumulateBaseline<true>,
                        multiplyAccumulate2Baseline<false>, multiplyAccumulateBaseline<false>};
    }();
    return chosen;
}

} // namespace

void PartitionedConvolver::Stage::init(int newBlockSize, bool isImmediate, const double* response, int length,
                                       int newLanes, int newBatchBlocks)
{
    PLEXON_ASSERT(newLanes == 1 || newLanes == 2, "Invalid number of convolver lanes: " << newLanes);
    PLEXON_ASSERT(newBatchBlocks >= 1 && newBatchBlocks <= maxBatch && (newBatchBlocks == 1 || !isImmediate),
                  "Invalid convolver batch: " << newBatchBlocks);
    numPartitions = length > 0 ? (length + newBlockSize - 1) / newBlockSize : 0;
    immediate = isImmediate;
    batchBlocks = newBatchBlocks;
    if (numPartitions == 0)
        return;
    if (newBlockSize != blockSize || newLanes != lanes)
    {
        blockSize = newBlockSize;
        lanes = newLanes;
        fftSize = 2 * blockSize;
        // Two lanes form a complex signal, whose spectrum has no symmetry to leave out.
        numBins = lanes == 1 ? fftSize / 2 + 1 : fftSize;
        binCount = (numBins + 7) / 8 * 8;
        // A cache line more than the bins: spectra, and their halves, a whole number of 4 KB apart
        // would all fall into the same sets of the first-level cache and alias each other in the
        // processor's tracking of loads against earlier stores, and the multiply-accumulates, which
        // stream up to ten of them at once, would stall on both.
        binStride = binCount + 8;
        spectrumStride = 2 * binStride;
        if (lanes == 1)
            fft.init(fftSize, RealFFT::Planning::measure);
        else
            pairFft.init(fftSize, RealFFT::Planning::measure);
        const auto samples = static_cast<std::size_t>(lanes * fftSize);
        blockInput = RealFFT::Buffer(samples);
        olderSum = RealFFT::Buffer(static_cast<std::size_t>(spectrumStride));
        blockSum = RealFFT::Buffer(static_cast<std::size_t>(spectrumStride));
        blockOutput = RealFFT::Buffer(samples);
        overlap = RealFFT::Buffer(samples / 2);
    }
    // A batch transforms all its whole blocks before it sums any of them, so the ring keeps the
    // newest blocks of a batch besides the numPartitions spectra its oldest block meets.
    const int largestBatch = immediate ? maxBatch : batchBlocks;
    ringSize = numPartitions + largestBatch - 1;
    const std::size_t spectraSize = static_cast<std::size_t>(numPartitions) * spectrumStride;
    if (responseSpectra.size() < spectraSize)
        responseSpectra = RealFFT::Buffer(spectraSize);
    const std::size_t ringSpectraSize = static_cast<std::size_t>(ringSize) * spectrumStride;
    if (inputSpectra.size() < ringSpectraSize)
        inputSpectra = RealFFT::Buffer(ringSpectraSize);
    const std::size_t batchSize = static_cast<std::size_t>(largestBatch) * spectrumStride;
    if (batchSums.size() < batchSize)
        batchSums = RealFFT::Buffer(batchSize);
    ringSlots.assign(static_cast<std::size_t>(ringSize), 0);
    const std::size_t delayedSize = immediate ? 0 : static_cast<std::size_t>(lanes * batchBlocks * blockSize);
    if (batchInput.size() != delayedSize)
    {
        batchInput = RealFFT::Buffer(delayedSize);
        ready = RealFFT::Buffer(delayedSize);
    }

    // Partition p: taps [p * blockSize, (p + 1) * blockSize) zero-padded to fftSize. The inverse
    // transform's 1/fftSize is folded in here so that process needs no scaling pass.
    // With two lanes the real response goes in as the real part of a complex signal.
    RealFFT::Buffer segment(static_cast<std::size_t>(lanes * fftSize));
    const double scale = 1.0 / fftSize;
    for (int p = 0; p < numPartitions; ++p)
    {
        const int begin = p * blockSize;
        const int count = std::min(blockSize, length - begin);
        segment.clear();
        for (int i = 0; i < count; ++i)
            segment.data()[lanes * i] = response[begin + i];
        double* re = responseSpectra.data() + p * spectrumStride;
        double* im = re + binStride;
        forward(segment.data(), re, im);
        for (int k = 0; k < numBins; ++k)
        {
            re[k] *= scale;
            im[k] *= scale;
        }
        std::fill(re + numBins, re + binStride, 0.0);
        std::fill(im + numBins, im + binStride, 0.0);
    }
    reset();
}

void PartitionedConvolver::Stage::reset()
{
    if (numPartitions == 0)
        return;
    std::fill(inputSpectra.data(), inputSpectra.data() + static_cast<std::size_t>(ringSize) * spectrumStride, 0.0);
    blockInput.clear();
    olderSum.clear();
    blockSum.clear();
    blockOutput.clear();
    overlap.clear();
    batchInput.clear();
    ready.clear();
    fill = 0;
    current = 0;
    walkBackwards = false;
}

void PartitionedConvolver::Stage::sumPartitions(double* accRe, double* accIm, int first)
{
    const auto& k = kernels();
    if (first >= numPartitions)
    {
        std::fill(accRe, accRe + binStride, 0.0);
        std::fill(accIm, accIm + binStride, 0.0);
        return;
    }

    // Partition i meets the block i blocks older than the current one: ring index current + i.
    // The walk over the partitions alternates direction from block to block, so that it starts on
    // the spectra the previous walk touched last: with a working set near the cache size (two
    // channels of a 32768-tap response fill about 2 MB) those are the ones still cached, where an
    // unchanged order would find each spectrum just evicted.
    // The walk's first step writes its products, the others add theirs.
    bool add = false;
    auto accumulate = [&](int i, int count) {
        const double* x1 = inputSpectrum((current + i) % ringSize);
        const double* h1 = responseSpectrum(i);
        if (count == 1)
        {
            (add ? k.multiplyAccumulate : k.multiply)(accRe, accIm, x1, x1 + binStride, h1, h1 + binStride,
                                                       binCount);
        }
        else
        {
            const double* x2 = inputSpectrum((current + i + 1) % ringSize);
            const double* h2 = responseSpectrum(i + 1);
            (add ? k.multiplyAccumulate2 : k.multiply2)(accRe, accIm, x1, x1 + binStride, h1, h1 + binStride, x2,
                                                         x2 + binStride, h2, h2 + binStride, binCount);
        }
        add = true;
    };
    const int last = numPartitions - 1;
    if (!walkBackwards)
    {
        for (int i = first; i <= last; i += 2)
            accumulate(i, std::min(2, last - i + 1));
    }
    else
    {
        for (int i = last; i >= first; i -= 2)
            i > first ? accumulate(i - 1, 2) : accumulate(i, 1);
    }
    walkBackwards = !walkBackwards;
}

void PartitionedConvolver::Stage::forward(const double* input, double* re, double* im)
{
    if (lanes == 1)
        fft.forward(input, re, im);
    else
        pairFft.forward(input, re, im);
}

void PartitionedConvolver::Stage::inverse(const double* re, const double* im, double* output)
{
    if (lanes == 1)
        fft.inverseUnscaled(re, im, output);
    else
        pairFft.inverseUnscaled(re, im, output);
}

namespace
{
// The copies between the callers' channels and the stages' time signals, whose two lanes are
// interleaved. Plain loops the compiler vectorises, in AVX-512, AVX2 and baseline variants; each
// reads its interleaved array once for both lanes.

// packed[2 i] = left[i], packed[2 i + 1] = right[i]
PLEXON_VECTOR_CLONES void packPair(const double* __restrict left, const double* __restrict right,
                                   double* __restrict packed, int count)
{
    for (int i = 0; i < count; ++i)
    {
        packed[2 * i] = left[i];
        packed[2 * i + 1] = right[i];
    }
}

// out = a + b
PLEXON_VECTOR_CLONES void addSignals(const double* __restrict a, const double* __restrict b, double* __restrict out,
                                     int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = a[i] + b[i];
}

// left[i] = from[2 i] + pending[2 i], right[i] = from[2 i + 1] + pending[2 i + 1]
PLEXON_VECTOR_CLONES void unpackPairWithPending(const double* __restrict from, const double* __restrict pending,
                                                double* __restrict left, double* __restrict right, int count)
{
    for (int i = 0; i < count; ++i)
    {
        left[i] = from[2 * i] + pending[2 * i];
        right[i] = from[2 * i + 1] + pending[2 * i + 1];
    }
}

PLEXON_VECTOR_CLONES void unpackPair(const double* __restrict from, double* __restrict left, double* __restrict right,
                                     int count)
{
    for (int i = 0; i < count; ++i)
    {
        left[i] = from[2 * i];
        right[i] = from[2 * i + 1];
    }
}

// out[i] += from[lanes i + lane] (+ pending[lanes i + lane]): the rare case of a second stage
// adding to the first one's output.
void addLane(const double* from, const double* pending, double* out, int lanes, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] += from[lanes * i] + (pending != nullptr ? pending[lanes * i] : 0.0);
}
} // namespace

void PartitionedConvolver::Stage::emit(const double* from, const double* pending, double* const* outputs, int offset,
                                       int count, bool overwrite) const
{
    if (!overwrite)
    {
        for (int lane = 0; lane < lanes; ++lane)
            addLane(from + lane, pending != nullptr ? pending + lane : nullptr, outputs[lane] + offset, lanes, count);
        return;
    }
    if (lanes == 1)
    {
        if (pending != nullptr)
            addSignals(from, pending, outputs[0] + offset, count);
        else
            std::copy(from, from + count, outputs[0] + offset);
        return;
    }
    if (pending != nullptr)
        unpackPairWithPending(from, pending, outputs[0] + offset, outputs[1] + offset, count);
    else
        unpackPair(from, outputs[0] + offset, outputs[1] + offset, count);
}

void PartitionedConvolver::Stage::process(const double* const* inputs, double* const* outputs, int numFrames,
                                          bool overwrite)
{
    if (!immediate)
    {
        processDelayed(inputs, outputs, numFrames, overwrite);
        return;
    }
    const auto& k = kernels();
    const int half = lanes * blockSize;
    int processed = 0;
    while (processed < numFrames)
    {
        if (fill == 0 && numFrames - processed >= 2 * blockSize && numPartitions <= maxBatch)
        {
            const int blocks = std::min(maxBatch, (numFrames - processed) / blockSize);
            processWholeBlocks(inputs, outputs, processed, blocks, overwrite);
            processed += blocks * blockSize;
            continue;
        }
        const int count = std::min(numFrames - processed, blockSize - fill);
        if (lanes == 1)
            std::copy(inputs[0] + processed, inputs[0] + processed + count, blockInput.data() + fill);
        else
            packPair(inputs[0] + processed, inputs[1] + processed, blockInput.data() + 2 * fill, count);

        double* xRe = inputSpectrum(current);
        double* xIm = xRe + binStride;
        forward(blockInput.data(), xRe, xIm);
        double* sumRe = blockSum.data();
        double* sumIm = sumRe + binStride;
        if (count == blockSize)
        {
            // A whole block in one call: its own partition joins the walk over the older ones,
            // which spares a pass through a separate sum of those.
            sumPartitions(sumRe, sumIm, 0);
        }
        else
        {
            if (fill == 0)
                sumPartitions(olderSum.data(), olderSum.data() + binStride, 1);
            const double* h = responseSpectrum(0);
            k.multiplyAdd(sumRe, sumIm, olderSum.data(), olderSum.data() + binStride, xRe, xIm, h,
                          h + binStride, binCount);
        }
        inverse(sumRe, sumIm, blockOutput.data());
        emit(blockOutput.data() + lanes * fill, overlap.data() + lanes * fill, outputs, processed, count,
             overwrite);

        fill += count;
        processed += count;
        if (fill == blockSize)
        {
            // The second half of the full block's result overlaps the next block.
            std::copy(blockOutput.data() + half, blockOutput.data() + 2 * half, overlap.data());
            std::fill(blockInput.data(), blockInput.data() + half, 0.0);
            fill = 0;
            current = current > 0 ? current - 1 : ringSize - 1;
        }
    }
}

void PartitionedConvolver::Stage::processDelayed(const double* const* inputs, double* const* outputs, int numFrames,
                                                 bool overwrite)
{
    const int batchLength = batchBlocks * blockSize;
    int processed = 0;
    while (processed < numFrames)
    {
        const int count = std::min(numFrames - processed, batchLength - fill);
        // The input first: an output may be its own lane's input.
        for (int lane = 0; lane < lanes; ++lane)
            std::copy(inputs[lane] + processed, inputs[lane] + processed + count,
                      batchInput.data() + lane * batchLength + fill);
        for (int lane = 0; lane < lanes; ++lane)
        {
            const double* from = ready.data() + lane * batchLength + fill;
            double* to = outputs[lane] + processed;
            if (overwrite)
                std::copy(from, from + count, to);
            else
                addLane(from, nullptr, to, 1, count);
        }
        fill += count;
        processed += count;
        if (fill == batchLength)
        {
            // The batch's output, computed now, goes out while the next batch gathers.
            const double* batchLanes[maxChannels] = {batchInput.data(), batchInput.data() + batchLength};
            double* readyLanes[maxChannels] = {ready.data(), ready.data() + batchLength};
            processWholeBlocks(batchLanes, readyLanes, 0, batchBlocks, true);
            fill = 0;
        }
    }
}

void PartitionedConvolver::Stage::processWholeBlocks(const double* const* inputs, double* const* outputs, int offset,
                                                     int blocks, bool overwrite)
{
    const auto& k = kernels();
    const int half = lanes * blockSize;
    // slot[j]: the ring slot of the spectrum j blocks older than the batch's newest block. Block b
    // of the batch (b = 0 the oldest) goes to slot[blocks - 1 - b], that is current - b, and meets
    // partition i with the spectrum i blocks older than itself: slot[(blocks - 1 - b) + i].
    int* slot = ringSlots.data();
    for (int j = 0; j < blocks + numPartitions - 1; ++j)
        slot[j] = ((current - (blocks - 1) + j) % ringSize + ringSize) % ringSize;

    // Every block's spectrum first (the inputs are all taken before any output is written).
    for (int b = 0; b < blocks; ++b)
    {
        const int start = offset + b * blockSize;
        if (lanes == 1)
            std::copy(inputs[0] + start, inputs[0] + start + blockSize, blockInput.data());
        else
            packPair(inputs[0] + start, inputs[1] + start, blockInput.data(), blockSize);
        double* xRe = inputSpectrum(slot[blocks - 1 - b]);
        forward(blockInput.data(), xRe, xRe + binStride);
    }
    std::fill(blockInput.data(), blockInput.data() + half, 0.0);

    // The sums, a slice of bins at a time: the slice of every spectrum the batch uses then stays in
    // the first-level cache while each input spectrum meets up to maxBatch partitions and each
    // partition up to maxBatch blocks, where block by block every product would fetch both spectra
    // from the second-level cache again.
    auto sumOf = [this](int b) { return batchSums.data() + b * spectrumStride; };
    if (blocks == 1)
    {
        // Nothing to share: one walk over the whole spectra, the batch's block being the current one.
        sumPartitions(sumOf(0), sumOf(0) + binStride, 0);
    }
    else
    {
        for (int k0 = 0; k0 < binCount; k0 += binSlice)
        {
            const int bins = std::min(binSlice, binCount - k0);
            for (int i = 0; i < numPartitions; i += 2)
            {
                const bool pair = i + 1 < numPartitions;
                const double* h1 = responseSpectrum(i) + k0;
                const double* h2 = pair ? responseSpectrum(i + 1) + k0 : nullptr;
                for (int b = 0; b < blocks; ++b)
                {
                    double* accRe = sumOf(b) + k0;
                    double* accIm = accRe + binStride;
                    const int age = blocks - 1 - b;
                    const double* x1 = inputSpectrum(slot[age + i]) + k0;
                    if (pair)
                    {
                        const double* x2 = inputSpectrum(slot[age + i + 1]) + k0;
                        (i == 0 ? k.multiply2 : k.multiplyAccumulate2)(accRe, accIm, x1, x1 + binStride, h1,
                                                                        h1 + binStride, x2, x2 + binStride, h2,
                                                                        h2 + binStride, bins);
                    }
                    else
                    {
                        (i == 0 ? k.multiply : k.multiplyAccumulate)(accRe, accIm, x1, x1 + binStride, h1,
                                                                      h1 + binStride, bins);
                    }
                }
            }
        }
    }

    for (int b = 0; b < blocks; ++b)
    {
        double* sumRe = sumOf(b);
        inverse(sumRe, sumRe + binStride, blockOutput.data());
        emit(blockOutput.data(), overlap.data(), outputs, offset + b * blockSize, blockSize, overwrite);
        std::copy(blockOutput.data() + half, blockOutput.data() + 2 * half, overlap.data());
    }
    // The next block goes one slot newer than the batch's newest.
    current = slot[0] > 0 ? slot[0] - 1 : ringSize - 1;
}

int PartitionedConvolver::delayedBlockSize(int length, int latencyAllowed, int numChannels)
{
    // Estimated cost per sample of a delayed stage: a block's transforms and passes, plus the sum
    // over each partition beyond the first. Cycles per sample measured for calls of 1024 samples
    // (one block of the oversampled chain at 512-sample host blocks) on an AVX-512 machine; for
    // two channels the transforms are complex and twice the length of one channel's real ones.
    // Only the ratios matter.
    constexpr int numCandidates = 4; // 128, 256, 512, 1024
    static_assert(headBlockSize << (numCandidates - 1) == tailBlockSize);
    constexpr double blockCostOneChannel[numCandidates] = {14.0, 15.0, 15.5, 16.5};
    constexpr double blockCostTwoChannels[numCandidates] = {22.0, 25.0, 27.0, 33.0};
    constexpr double costPerFurtherPartition = 2.2;
    const double* blockCost = numChannels == 1 ? blockCostOneChannel : blockCostTwoChannels;

    int best = 0;
    double bestCost = 0.0;
    for (int i = 0; i < numCandidates; ++i)
    {
        const int block = headBlockSize << i;
        if (block > latencyAllowed)
            break;
        const int partitions = (length + block - 1) / block;
        const double cost = blockCost[i] + costPerFurtherPartition * (partitions - 1);
        // On a tie the smaller block: less memory, and less work in the call that completes it.
        if (best == 0 || cost < bestCost)
        {
            best = block;
            bestCost = cost;
        }
    }
    return best;
}

PartitionedConvolver::PartitionedConvolver() : scratch(static_cast<std::size_t>(maxChannels * scratchStride)) {}

void PartitionedConvolver::init(const double* response, int length, int latencyAllowed, int newNumChannels)
{
    PLEXON_ASSERT(length >= 0, "Invalid response length: " << length);
    PLEXON_ASSERT(newNumChannels == 1 || newNumChannels == maxChannels,
                  "Invalid number of convolver channels: " << newNumChannels);
    static_assert(scratchStride >= tailBlockSize + directGroup);
    numChannels = newNumChannels;
    responseLength = length;
    directLength = length <= directMaxLength ? length : 0;
    if (directLength > 0)
    {
        latency = 0;
        head.init(headBlockSize, true, nullptr, 0, numChannels);
        tail.init(tailBlockSize, false, nullptr, 0, numChannels);
        directTaps = RealFFT::Buffer(static_cast<std::size_t>(length));
        std::reverse_copy(response, response + length, directTaps.data());
        // The last length - 1 input samples, then a call's input, then room for the last group's
        // reads beyond it.
        historyStride = length - 1 + tailBlockSize + directGroup;
        directHistory = RealFFT::Buffer(static_cast<std::size_t>(numChannels * historyStride));
        return;
    }
    const int delayedBlock = length > 0 ? delayedBlockSize(length, latencyAllowed, numChannels) : 0;
    if (delayedBlock > 0)
    {
        const int batch = std::min(maxBatchBlocks, latencyAllowed / delayedBlock);
        latency = batch * delayedBlock;
        head.init(headBlockSize, true, nullptr, 0, numChannels);
        tail.init(delayedBlock, false, response, length, numChannels, batch);
        return;
    }
    latency = 0;
    // The tail starts at the tap equal to its block size, the age of the newest input it needs.
    const int headLength = std::min(length, tailBlockSize);
    head.init(headBlockSize, true, response, headLength, numChannels);
    tail.init(tailBlockSize, false, response + headLength, length - headLength, numChannels);
}

void PartitionedConvolver::reset()
{
    head.reset();
    tail.reset();
    directHistory.clear();
}

void PartitionedConvolver::processDirect(const double* const* inputs, double* const* outputs, int numFrames)
{
    const int kept = directLength - 1;
    for (int c = 0; c < numChannels; ++c)
    {
        double* history = channelHistory(c);
        double* result = channelScratch(c);
        int processed = 0;
        while (processed < numFrames)
        {
            const int count = std::min(numFrames - processed, tailBlockSize);
            // The input is in the history before any output is written: input and output may alias.
            std::copy(inputs[c] + processed, inputs[c] + processed + count, history + kept);
            directConvolve()(directTaps.data(), directLength, history, result, count);
            std::copy(result, result + count, outputs[c] + processed);
            std::copy(history + count, history + count + kept, history);
            processed += count;
        }
    }
}

void PartitionedConvolver::process(const double* input, double* output, int numFrames)
{
    PLEXON_ASSERT(numChannels == 1, "A convolver of " << numChannels << " channels given one");
    process(&input, &output, numFrames);
}

void PartitionedConvolver::process(const double* const* inputs, double* const* outputs, int numFrames)
{
    if (directLength > 0)
    {
        processDirect(inputs, outputs, numFrames);
        return;
    }
    if (head.isActive() != tail.isActive())
    {
        // One stage takes each stretch of input before it writes that stretch's output, so it
        // needs no copy.
        (head.isActive() ? head : tail).process(inputs, outputs, numFrames, true);
        return;
    }
    const double* copies[maxChannels] = {channelScratch(0), channelScratch(1)};
    int processed = 0;
    while (processed < numFrames)
    {
        // Take the input before writing any output: input and output may alias.
        const int count = std::min(numFrames - processed, tailBlockSize);
        double* out[maxChannels] = {};
        for (int c = 0; c < numChannels; ++c)
        {
            std::copy(inputs[c] + processed, inputs[c] + processed + count, channelScratch(c));
            out[c] = outputs[c] + processed;
        }
        bool overwrite = true;
        for (Stage* stage : {&head, &tail})
        {
            if (!stage->isActive())
                continue;
            stage->process(copies, out, count, overwrite);
            overwrite = false;
        }
        if (overwrite)
            for (int c = 0; c < numChannels; ++c)
                std::fill(out[c], out[c] + count, 0.0);
        processed += count;
    }
}

} // namespace plexon
