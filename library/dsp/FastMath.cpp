#include "FastMath.h"

#include "VectorClones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace plexon
{

namespace
{
constexpr std::uint64_t mantissaMask = 0x000FFFFFFFFFFFFFull;
constexpr std::uint64_t exponentOfOne = 0x3FF0000000000000ull;
// 2^52 with a small integer k in its low mantissa bits reads as 2^52 + k.
constexpr std::uint64_t twoTo52Bits = 0x4330000000000000ull;
constexpr double twoTo52 = 4503599627370496.0;
// 1.5 * 2^52: adding it rounds to the nearest integer, found in the low mantissa bits.
constexpr double roundingShift = 6755399441055744.0;

constexpr std::uint64_t sqrtHalfBits = 0x3FE6A09E667F3BCDull; // sqrt(1/2), rounded
// ln 2 split so that e * ln2High is exact for exponents |e| < 2^11.
constexpr double ln2High = 0.69314718036912382;  // 0x3FE62E42FEE00000
constexpr double ln2Low = 1.9082149292705877e-10; // ln 2 - ln2High
constexpr double ln2 = 0.6931471805599453;
constexpr double log2PerDecibel = 0.1660964047443681; // log2(10) / 20
constexpr double decibelsPerNeper = 8.685889638065037;   // 20 / ln 10

// The fast path of gainsFromDecibels takes |dB| < 2^12, whose biased exponent field is at most
// this; then |dB * ln10 / 20| < 472 and 2^k stays a normal number.
constexpr std::uint64_t largestExponentField = 1023 + 11;

// ln x = e ln 2 + ln m with x = 2^e m, m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...) with s = (m - 1) / (m + 1), |s| <= 0.1716.
// Eight terms leave a truncation error below 2 |s|^17 / (17 (1 - s^2)) < 1.2e-14 (1e-13 dB).
// The series in z = s^2 is summed in pairs of terms (Estrin's scheme) rather than by Horner's rule:
// a dependency chain of three multiply-adds instead of seven, so that the processor overlaps more
// values at once; it rounds within an ulp of Horner's sum.
// For positive normal x only.
inline double decibelsOfNormal(double x) noexcept
{
    // Adding 1.0's bits less sqrt(1/2)'s carries into the exponent field exactly when the mantissa
    // is at least sqrt(2)'s, so the field then holds e + 1023 with m in [sqrt(1/2), sqrt(2)):
    // integer operations in place of a comparison and two selections.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t shifted = bits + (exponentOfOne - sqrtHalfBits);
    const std::uint64_t biasedExponent = shifted >> 52;
    const double e = std::bit_cast<double>(biasedExponent | twoTo52Bits) - (twoTo52 + 1023.0);
    const double m = std::bit_cast<double>(bits + exponentOfOne - (shifted & ~mantissaMask));
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double low = (2.0 + z * (2.0 / 3.0)) + z2 * (2.0 / 5.0 + z * (2.0 / 7.0));
    const double high = (2.0 / 9.0 + z * (2.0 / 11.0)) + z2 * (2.0 / 13.0 + z * (2.0 / 15.0));
    const double series = low + z4 * high;
    return decibelsPerNeper * (e * ln2High + (e * ln2Low + s * series));
}

// 10^(dB/20) = 2^k e^r with k the integer nearest dB log2(10) / 20 and |r| <= ln2 / 2; the Taylor
// series of e^r to r^11 leaves a relative truncation error below (ln2 / 2)^12 / 12! < 6.5e-15
// (6e-14 dB).
// The series is summed by Estrin's scheme (pairs of terms, then pairs of pairs with r^2, r^4,
// r^8): a dependency chain of four multiply-adds instead of eleven, so that the processor
// overlaps more values at once; it rounds within an ulp or two of Horner's sum.
// For |dB| < 2^12 only.
inline double gainOfModerate(double decibels) noexcept
{
    // Below 2^-60 dB the exact gain rounds to 1, which 0 dB gives exactly. Set to 0 with integer
    // operations: arithmetic on subnormal levels (a smoothed gain decaying towards 0 dB) would cost
    // a slow microcode assist per operation.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(decibels);
    const bool tiny = (bits << 1) < (std::uint64_t {1023 - 60} << 53); // |dB| below 2^-60
    decibels = std::bit_cast<double>(bits & (static_cast<std::uint64_t>(tiny) - 1));
    // dB log2(10) / 20 = k + t, |t| <= 1/2, and r = t ln 2. k is subtracted exactly, so r carries
    // only the product's rounding, at most 2^-44 below 2^12 dB: 4e-14 relative (3.4e-13 dB) at
    // the edge of the fast path, 2e-16 within +-20 dB.
    const double octaves = decibels * log2PerDecibel;
    const double shifted = octaves + roundingShift;
    const double k = shifted - roundingShift;
    const double r = (octaves - k) * ln2;
    const double r2 = r * r;
    const double r4 = r2 * r2;
    const double r8 = r4 * r4;
    const double low = (1.0 + r) + r2 * (0.5 + r * (1.0 / 6.0));
    const double middle = (1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0 + r * (1.0 / 5040.0));
    const double high = (1.0 / 40320.0 + r * (1.0 / 362880.0)) + r2 * (1.0 / 3628800.0 + r * (1.0 / 39916800.0));
    const double p = (low + r4 * middle) + r8 * high;
    // The low bits of `shifted` hold k in two's complement; moved into the exponent field with
    // the bias they form 2^k.
    const double scale = std::bit_cast<double>((std::bit_cast<std::uint64_t>(shifted) + 1023) << 52);
    return p * scale;
}

// The range checks as one unsigned comparison each, key < limit, so that a block is checked by
// its largest key: one maximum per value.
// x is a positive normal number: its bits, less those of the smallest one, stay below the span
// of positive normal numbers (zero and subnormals wrap around to huge keys, negative numbers and
// infinities and NaNs start at the top).
constexpr std::uint64_t smallestNormalBits = 0x0010000000000000ull;
constexpr std::uint64_t normalSpan = 0x7FF0000000000000ull - smallestNormalBits;
inline std::uint64_t normalKey(double x) noexcept
{
    return std::bit_cast<std::uint64_t>(x) - smallestNormalBits;
}

// |dB| < 2^12: without its sign bit, the level's biased exponent field is at most 1034.
constexpr std::uint64_t moderateLimit = (largestExponentField + 1) << 53;
inline std::uint64_t moderateKey(double decibels) noexcept
{
    return std::bit_cast<std::uint64_t>(decibels) << 1;
}

PLEXON_VECTOR_CLONES void convertDecibels(const double* magnitudes, double* decibels, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        decibels[i] = decibelsOfNormal(magnitudes[i]);
}

PLEXON_VECTOR_CLONES void convertGains(const double* decibels, double* gains, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        gains[i] = gainOfModerate(decibels[i]);
}

PLEXON_VECTOR_CLONES bool allPositiveNormal(const double* values, int numValues) noexcept
{
    std::uint64_t largest = 0;
    for (int i = 0; i < numValues; ++i)
        largest = std::max(largest, normalKey(values[i]));
    return largest < normalSpan;
}

PLEXON_VECTOR_CLONES bool allModerateLevels(const double* decibels, int numValues) noexcept
{
    std::uint64_t largest = 0;
    for (int i = 0; i < numValues; ++i)
        largest = std::max(largest, moderateKey(decibels[i]));
    return largest < moderateLimit;
}
} // namespace

namespace FastMath
{
void decibelsFromMagnitudes(const double* magnitudes, double* decibels, int numValues) noexcept
{
    // Special values are rare: one check per block decides whether to look for them.
    if (allPositiveNormal(magnitudes, numValues))
    {
        convertDecibels(magnitudes, decibels, numValues);
        return;
    }
    for (int i = 0; i < numValues; ++i)
    {
        const double x = magnitudes[i];
        decibels[i] = normalKey(x) < normalSpan ? decibelsOfNormal(x) : 20.0 * std::log10(x);
    }
}

void gainsFromDecibels(const double* decibels, double* gains, int numValues) noexcept
{
    if (allModerateLevels(decibels, numValues))
    {
        convertGains(decibels, gains, numValues);
        return;
    }
    for (int i = 0; i < numValues; ++i)
    {
        const double db = decibels[i];
        gains[i] = moderateKey(db) < moderateLimit ? gainOfModerate(db) : std::pow(10.0, db / 20.0);
    }
}
} // namespace FastMath

} // namespace plexon
