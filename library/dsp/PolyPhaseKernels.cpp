#include "PolyPhaseKernels.h"

#include "VectorClones.h"

#include <bit>
#include <cstdint>

namespace plexon
{

// True when every value is finite (its exponent field is not all ones).
PLEXON_VECTOR_CLONES bool allFinite(const double* values, int numValues)
{
    std::uint64_t infinite = 0;
    for (int i = 0; i < numValues; ++i)
        infinite |= ((std::bit_cast<std::uint64_t>(values[i]) >> 52) & 0x7FF) + 1;
    // 0x7FF + 1 sets bit 11; every other exponent leaves it clear.
    return (infinite & 0x800) == 0;
}

// sums[j] += coefficients[s] * x[j - delays[s]] for s = 0 .. numSlots - 1 in order, for every
// j < count. Sixteen sums stay in registers while the taps go by.
PLEXON_VECTOR_CLONES void accumulatePhase(double* __restrict sums, int count, const double* __restrict x,
                                      const double* __restrict coefficients, const int* __restrict delays,
                                      int numSlots)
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

} // namespace plexon
