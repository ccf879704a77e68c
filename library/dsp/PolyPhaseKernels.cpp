#include "PolyPhaseKernels.h"

#include "VectorClones.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define PLEXON_HAVE_WIDE_POLYPHASE_KERNELS 1
#include <immintrin.h>
// The AVX-512 target includes fused multiply-add instructions, and GCC would contract a product
// followed by a sum into one; that rounds once instead of twice and would break the bit-for-bit
// agreement with the baseline. The AVX2 target leaves FMA out, and the option keeps it that way.
#define PLEXON_AVX512_KERNEL __attribute__((target("avx512f"), optimize("fp-contract=off")))
#define PLEXON_AVX2_KERNEL __attribute__((target("avx2"), optimize("fp-contract=off")))
#endif

namespace plexon
{

// Factor two, the oversampler's, gets loops of its own: with a fixed stride the compiler turns the
// copies into vector permutes instead of one element at a time.
PLEXON_VECTOR_CLONES void interleavePhases(const double* __restrict phases, int stride, int factor,
                                           double* __restrict out, int count)
{
    if (factor == 2)
    {
        const double* even = phases;
        const double* odd = phases + stride;
        for (int j = 0; j < count; ++j)
        {
            out[2 * j] = even[j];
            out[2 * j + 1] = odd[j];
        }
        return;
    }
    for (int p = 0; p < factor; ++p)
        for (int j = 0; j < count; ++j)
            out[factor * j + p] = phases[p * stride + j];
}

PLEXON_VECTOR_CLONES void deinterleavePhases(const double* __restrict in, int length, int factor,
                                             double* __restrict phases, int stride)
{
    if (factor == 2)
    {
        double* even = phases;
        double* odd = phases + stride;
        for (int m = 0; m < length / 2; ++m)
        {
            even[m] = in[2 * m];
            odd[m] = in[2 * m + 1];
        }
        if (length % 2 != 0)
            even[length / 2] = in[length - 1];
        return;
    }
    for (int p = 0; p < factor; ++p)
        for (int m = 0; factor * m + p < length; ++m)
            phases[p * stride + m] = in[factor * m + p];
}

namespace
{

// The baseline variants, also the wide ones' remainder: both kernels are shift invariant (moving
// x and the outputs by the same number of groups gives the same sums), so a wide variant hands
// the last few outputs to these.

// Sixteen sums stay in registers while the taps go by.
void accumulatePhaseBaseline(double* __restrict sums, int count, const double* __restrict x,
                             const double* __restrict coefficients, const int* __restrict delays, int numSlots)
{
    int j = 0;
    for (; j + 16 <= count; j += 16)
    {
        // Named sums rather than an array: the compiler keeps them in vector registers.
        double a0 = sums[j + 0], a1 = sums[j + 1], a2 = sums[j + 2], a3 = sums[j + 3];
        double a4 = sums[j + 4], a5 = sums[j + 5], a6 = sums[j + 6], a7 = sums[j + 7];
        double a8 = sums[j + 8], a9 = sums[j + 9], a10 = sums[j + 10], a11 = sums[j + 11];
        double a12 = sums[j + 12], a13 = sums[j + 13], a14 = sums[j + 14], a15 = sums[j + 15];
        for (int s = 0; s < numSlots; ++s)
        {
            const double c = coefficients[s];
            const double* xs = x + j - delays[s];
            a0 += c * xs[0];
            a1 += c * xs[1];
            a2 += c * xs[2];
            a3 += c * xs[3];
            a4 += c * xs[4];
            a5 += c * xs[5];
            a6 += c * xs[6];
            a7 += c * xs[7];
            a8 += c * xs[8];
            a9 += c * xs[9];
            a10 += c * xs[10];
            a11 += c * xs[11];
            a12 += c * xs[12];
            a13 += c * xs[13];
            a14 += c * xs[14];
            a15 += c * xs[15];
        }
        sums[j + 0] = a0;
        sums[j + 1] = a1;
        sums[j + 2] = a2;
        sums[j + 3] = a3;
        sums[j + 4] = a4;
        sums[j + 5] = a5;
        sums[j + 6] = a6;
        sums[j + 7] = a7;
        sums[j + 8] = a8;
        sums[j + 9] = a9;
        sums[j + 10] = a10;
        sums[j + 11] = a11;
        sums[j + 12] = a12;
        sums[j + 13] = a13;
        sums[j + 14] = a14;
        sums[j + 15] = a15;
    }
    for (; j < count; ++j)
    {
        double a = sums[j];
        for (int s = 0; s < numSlots; ++s)
            a += coefficients[s] * x[j - delays[s]];
        sums[j] = a;
    }
}

// Four groups (sixteen sums) at a time stay in registers and are written contiguously.
void accumulateGroupsOfFourBaseline(double* __restrict out, int numGroups, const double* __restrict x,
                                    const double* __restrict coefficients, const int* __restrict delays,
                                    int numSlots)
{
    int j = 0;
    for (; j + 4 <= numGroups; j += 4)
    {
        const int i = 4 * j;
        double a00 = 0.0, a01 = 0.0, a02 = 0.0, a03 = 0.0;
        double a10 = 0.0, a11 = 0.0, a12 = 0.0, a13 = 0.0;
        double a20 = 0.0, a21 = 0.0, a22 = 0.0, a23 = 0.0;
        double a30 = 0.0, a31 = 0.0, a32 = 0.0, a33 = 0.0;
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
        double a = 0.0;
        for (int s = 0; s < numSlots; ++s)
            a += coefficients[4 * s + i % 4] * x[i / 4 - delays[s]];
        out[i] = a;
    }
}

#if defined(PLEXON_HAVE_WIDE_POLYPHASE_KERNELS)
// The wide variants keep at least eight vector sums in flight per slot: a vector add takes about
// four cycles and two can start per cycle, so fewer independent sums would leave the adders
// waiting on their own results (interpolation by four takes sixteen, which also spreads each
// input load over more products). Every operand comes from memory as a plain or broadcasting
// load; nothing is shuffled inside the slot loop. The loops over the sums are unrolled so that
// the sums stay in registers.

// The first input a slot reads, x - delay, as a pointer the optimiser cannot see through. Left to
// itself, GCC hoists x + 8 k out of the slot loop for every vector k and then spends two integer
// instructions per load on (x + 8 k) - delay; through this pointer each load is one instruction
// with a constant displacement, which takes a sixth off the phase sums' time.
[[gnu::always_inline]] inline const double* slotInput(const double* x, int delay)
{
    const double* first = x - delay;
    __asm__("" : "+r"(first));
    return first;
}

// accumulatePhase, chains * 8 consecutive sums.
template <int chains>
PLEXON_AVX512_KERNEL inline void accumulatePhaseBlockAvx512(double* __restrict sums, const double* __restrict x,
                                                            const double* __restrict coefficients,
                                                            const int* __restrict delays, int numSlots)
{
    __m512d acc[chains];
    #pragma GCC unroll 16
    for (int k = 0; k < chains; ++k)
        acc[k] = _mm512_loadu_pd(sums + 8 * k);
    for (int s = 0; s < numSlots; ++s)
    {
        const __m512d c = _mm512_set1_pd(coefficients[s]);
        const double* xs = slotInput(x, delays[s]);
        #pragma GCC unroll 16
        for (int k = 0; k < chains; ++k)
            acc[k] = _mm512_add_pd(acc[k], _mm512_mul_pd(c, _mm512_loadu_pd(xs + 8 * k)));
    }
    #pragma GCC unroll 16
    for (int k = 0; k < chains; ++k)
        _mm512_storeu_pd(sums + 8 * k, acc[k]);
}

PLEXON_AVX512_KERNEL void accumulatePhaseAvx512(double* __restrict sums, int count, const double* __restrict x,
                                                const double* __restrict coefficients, const int* __restrict delays,
                                                int numSlots)
{
    int j = 0;
    for (; j + 64 <= count; j += 64)
        accumulatePhaseBlockAvx512<8>(sums + j, x + j, coefficients, delays, numSlots);
    for (; j + 8 <= count; j += 8)
        accumulatePhaseBlockAvx512<1>(sums + j, x + j, coefficients, delays, numSlots);
    accumulatePhaseBaseline(sums + j, count - j, x + j, coefficients, delays, numSlots);
}

// Writes four vectors of eight sums, vector p holding phase p of eight consecutive groups, as the
// interleaved output of those groups (a 4 x 8 transpose in two rounds of two-vector permutes).
PLEXON_AVX512_KERNEL inline void storeGroupsOfFourAvx512(double* out, const __m512d* phase)
{
    using Indices = long long __attribute__((vector_size(64)));
    constexpr Indices firstHalves = {0, 8, 1, 9, 2, 10, 3, 11};
    constexpr Indices secondHalves = {4, 12, 5, 13, 6, 14, 7, 15};
    // Phases 0, 1 (and 2, 3) side by side, groups 0 .. 3 in the low pairs, 4 .. 7 in the high.
    const __m512d low01 = __builtin_shuffle(phase[0], phase[1], firstHalves);
    const __m512d high01 = __builtin_shuffle(phase[0], phase[1], secondHalves);
    const __m512d low23 = __builtin_shuffle(phase[2], phase[3], firstHalves);
    const __m512d high23 = __builtin_shuffle(phase[2], phase[3], secondHalves);
    // Then each group's two pairs together.
    constexpr Indices firstGroups = {0, 1, 8, 9, 2, 3, 10, 11};
    constexpr Indices lastGroups = {4, 5, 12, 13, 6, 7, 14, 15};
    _mm512_storeu_pd(out + 0, __builtin_shuffle(low01, low23, firstGroups));
    _mm512_storeu_pd(out + 8, __builtin_shuffle(low01, low23, lastGroups));
    _mm512_storeu_pd(out + 16, __builtin_shuffle(high01, high23, firstGroups));
    _mm512_storeu_pd(out + 24, __builtin_shuffle(high01, high23, lastGroups));
}

// accumulateGroupsOfFour, blocks * 8 consecutive groups: one sum vector per phase and block of
// eight groups, fed by one load of x per block and one broadcast coefficient per phase; the
// phases are interleaved only once, after the last slot.
template <int blocks>
PLEXON_AVX512_KERNEL inline void accumulateGroupsOfFourBlockAvx512(double* __restrict out,
                                                                   const double* __restrict x,
                                                                   const double* __restrict coefficients,
                                                                   const int* __restrict delays, int numSlots)
{
    __m512d acc[blocks][4];
    #pragma GCC unroll 16
    for (int b = 0; b < blocks; ++b)
        #pragma GCC unroll 16
        for (int p = 0; p < 4; ++p)
            acc[b][p] = _mm512_setzero_pd();
    for (int s = 0; s < numSlots; ++s)
    {
        const double* xs = slotInput(x, delays[s]);
        const double* hs = coefficients + 4 * s;
        __m512d xv[blocks];
        #pragma GCC unroll 16
        for (int b = 0; b < blocks; ++b)
            xv[b] = _mm512_loadu_pd(xs + 8 * b);
        #pragma GCC unroll 16
        for (int p = 0; p < 4; ++p)
        {
            const __m512d h = _mm512_set1_pd(hs[p]);
            #pragma GCC unroll 16
            for (int b = 0; b < blocks; ++b)
                acc[b][p] = _mm512_add_pd(acc[b][p], _mm512_mul_pd(h, xv[b]));
        }
    }
    #pragma GCC unroll 16
    for (int b = 0; b < blocks; ++b)
        storeGroupsOfFourAvx512(out + 32 * b, acc[b]);
}

PLEXON_AVX512_KERNEL void accumulateGroupsOfFourAvx512(double* __restrict out, int numGroups,
                                                       const double* __restrict x,
                                                       const double* __restrict coefficients,
                                                       const int* __restrict delays, int numSlots)
{
    int j = 0;
    for (; j + 32 <= numGroups; j += 32)
        accumulateGroupsOfFourBlockAvx512<4>(out + 4 * j, x + j, coefficients, delays, numSlots);
    for (; j + 8 <= numGroups; j += 8)
        accumulateGroupsOfFourBlockAvx512<1>(out + 4 * j, x + j, coefficients, delays, numSlots);
    accumulateGroupsOfFourBaseline(out + 4 * j, numGroups - j, x + j, coefficients, delays, numSlots);
}

// accumulatePhase, chains * 4 consecutive sums.
template <int chains>
PLEXON_AVX2_KERNEL inline void accumulatePhaseBlockAvx2(double* __restrict sums, const double* __restrict x,
                                                        const double* __restrict coefficients,
                                                        const int* __restrict delays, int numSlots)
{
    __m256d acc[chains];
    #pragma GCC unroll 16
    for (int k = 0; k < chains; ++k)
        acc[k] = _mm256_loadu_pd(sums + 4 * k);
    for (int s = 0; s < numSlots; ++s)
    {
        const __m256d c = _mm256_broadcast_sd(coefficients + s);
        const double* xs = slotInput(x, delays[s]);
        #pragma GCC unroll 16
        for (int k = 0; k < chains; ++k)
            acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(c, _mm256_loadu_pd(xs + 4 * k)));
    }
    #pragma GCC unroll 16
    for (int k = 0; k < chains; ++k)
        _mm256_storeu_pd(sums + 4 * k, acc[k]);
}

PLEXON_AVX2_KERNEL void accumulatePhaseAvx2(double* __restrict sums, int count, const double* __restrict x,
                                            const double* __restrict coefficients, const int* __restrict delays,
                                            int numSlots)
{
    int j = 0;
    for (; j + 32 <= count; j += 32)
        accumulatePhaseBlockAvx2<8>(sums + j, x + j, coefficients, delays, numSlots);
    for (; j + 4 <= count; j += 4)
        accumulatePhaseBlockAvx2<1>(sums + j, x + j, coefficients, delays, numSlots);
    accumulatePhaseBaseline(sums + j, count - j, x + j, coefficients, delays, numSlots);
}

// accumulateGroupsOfFour with a group's four phases in one vector, which is already the output's
// order: the slot's four coefficients are one load, each group's x one broadcast.
template <int groups>
PLEXON_AVX2_KERNEL inline void accumulateGroupsOfFourBlockAvx2(double* __restrict out, const double* __restrict x,
                                                               const double* __restrict coefficients,
                                                               const int* __restrict delays, int numSlots)
{
    __m256d acc[groups];
    #pragma GCC unroll 16
    for (int g = 0; g < groups; ++g)
        acc[g] = _mm256_setzero_pd();
    for (int s = 0; s < numSlots; ++s)
    {
        const __m256d h = _mm256_loadu_pd(coefficients + 4 * s);
        const double* xs = slotInput(x, delays[s]);
        #pragma GCC unroll 16
        for (int g = 0; g < groups; ++g)
            acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(h, _mm256_broadcast_sd(xs + g)));
    }
    #pragma GCC unroll 16
    for (int g = 0; g < groups; ++g)
        _mm256_storeu_pd(out + 4 * g, acc[g]);
}

PLEXON_AVX2_KERNEL void accumulateGroupsOfFourAvx2(double* __restrict out, int numGroups, const double* __restrict x,
                                                   const double* __restrict coefficients,
                                                   const int* __restrict delays, int numSlots)
{
    int j = 0;
    for (; j + 8 <= numGroups; j += 8)
        accumulateGroupsOfFourBlockAvx2<8>(out + 4 * j, x + j, coefficients, delays, numSlots);
    for (; j < numGroups; ++j)
        accumulateGroupsOfFourBlockAvx2<1>(out + 4 * j, x + j, coefficients, delays, numSlots);
}
#endif

constexpr PolyPhaseKernels variants[] = {
    {"baseline", accumulatePhaseBaseline, accumulateGroupsOfFourBaseline},
#if defined(PLEXON_HAVE_WIDE_POLYPHASE_KERNELS)
    {"avx2", accumulatePhaseAvx2, accumulateGroupsOfFourAvx2},
    {"avx512f", accumulatePhaseAvx512, accumulateGroupsOfFourAvx512},
#endif
};

int countRunnable()
{
#if defined(PLEXON_HAVE_WIDE_POLYPHASE_KERNELS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        return 3;
    if (__builtin_cpu_supports("avx2"))
        return 2;
#endif
    return 1;
}

const PolyPhaseKernels& inUse()
{
    static const PolyPhaseKernels& chosen = runnablePolyPhaseKernels().back();
    return chosen;
}

} // namespace

std::span<const PolyPhaseKernels> runnablePolyPhaseKernels()
{
    static const int count = countRunnable();
    return {variants, static_cast<size_t>(count)};
}

void accumulatePhase(double* __restrict sums, int count, const double* __restrict x,
                     const double* __restrict coefficients, const int* __restrict delays, int numSlots)
{
    inUse().accumulatePhase(sums, count, x, coefficients, delays, numSlots);
}

void accumulateGroupsOfFour(double* __restrict out, int numGroups, const double* __restrict x,
                            const double* __restrict coefficients, const int* __restrict delays, int numSlots)
{
    inUse().accumulateGroupsOfFour(out, numGroups, x, coefficients, delays, numSlots);
}

} // namespace plexon
