#include "FastMath.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
// The dynamics stages may use these conversions only if they stay this close to the exact ones.
constexpr double requiredAccuracyDb = 1e-9;
// What the header promises on the fast path, far inside the requirement: about two units in the
// last place of the largest levels (+-6000 dB).
constexpr double promisedAccuracyDb = 2e-12;

// Reference in extended precision (64-bit mantissa on x86-64: about 2000 times finer than double).
long double exactDecibels(double magnitude)
{
    return 20.0L * std::log10(static_cast<long double>(magnitude));
}
long double exactGain(double decibels)
{
    return std::pow(10.0L, static_cast<long double>(decibels) / 20.0L);
}

// Converts the values in blocks of varied length, so the vector loops' bodies and remainders all run.
template <typename Convert>
std::vector<double> convertInBlocks(const std::vector<double>& input, Convert convert)
{
    std::vector<double> output(input.size());
    const int lengths[] = {1, 1024, 3, 7, 0, 33, 2, 500};
    size_t start = 0;
    for (size_t b = 0; start < input.size(); ++b)
    {
        const int n = std::min(lengths[b % std::size(lengths)], static_cast<int>(input.size() - start));
        convert(input.data() + start, output.data() + start, n);
        start += static_cast<size_t>(n);
    }
    return output;
}
} // namespace

// A dense logarithmic sweep over every positive normal double, with random mantissas, plus the
// mantissa range around sqrt(2) where the reduction switches and around 1 where the result is 0.
TEST(FastMath, DecibelsFromMagnitudesMatchesTwentyLog10AcrossTheNormalRange)
{
    std::vector<double> x;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double lowest = std::log2(DBL_MIN), highest = std::log2(DBL_MAX);
    for (int i = 0; i < 2000000; ++i)
        x.push_back(std::exp2(lowest + (highest - lowest) * unit(rng)));
    for (double m = 0.70; m < 1.42; m += 1e-5)
        for (double scale : {1.0, 0.5, 1024.0, 1e-15})
            x.push_back(m * scale);
    for (double edge : {DBL_MIN, DBL_MAX, 1.0, 2.0, 0.5, std::sqrt(2.0), std::nextafter(std::sqrt(2.0), 2.0), 1e-15})
        x.push_back(edge);

    const auto db = convertInBlocks(x, plexon::FastMath::decibelsFromMagnitudes);
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::abs(db[i] - exactDecibels(x[i]))));
    EXPECT_LT(worst, requiredAccuracyDb);
    EXPECT_LT(worst, promisedAccuracyDb);

    double one = 1.0, zeroDb = -1.0;
    plexon::FastMath::decibelsFromMagnitudes(&one, &zeroDb, 1);
    EXPECT_EQ(zeroDb, 0.0) << "unity is exactly 0 dB";
}

// Levels used by the stages stay within a few hundred dB; the sweep covers the whole fast path.
TEST(FastMath, GainsFromDecibelsMatchTenToTheDbOverTwenty)
{
    std::vector<double> db;
    for (double d = -4095.99; d <= 4096.0; d += 0.00411)
        db.push_back(d);
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> nearZero(-1e-3, 1e-3);
    for (int i = 0; i < 100000; ++i)
        db.push_back(nearZero(rng));

    const auto gains = convertInBlocks(db, plexon::FastMath::gainsFromDecibels);
    double worst = 0.0;
    for (size_t i = 0; i < db.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::abs(20.0L * std::log10(gains[i] / exactGain(db[i])))));
    EXPECT_LT(worst, requiredAccuracyDb);
    EXPECT_LT(worst, promisedAccuracyDb);

    // 0 dB, and levels so small that the exact gain rounds to 1 (subnormal ones among them).
    std::vector<double> nearlyZero = {0.0, -0.0, 1e-18, -1e-20, 1e-300, -1e-310, 5e-324};
    std::vector<double> unity(nearlyZero.size(), -1.0);
    plexon::FastMath::gainsFromDecibels(nearlyZero.data(), unity.data(), static_cast<int>(unity.size()));
    for (size_t i = 0; i < unity.size(); ++i)
        EXPECT_EQ(unity[i], 1.0) << nearlyZero[i] << " dB";
}

// Outside the fast path the standard functions answer, so special values behave exactly alike,
// also when they sit among ordinary values in one block and when the arrays are the same.
TEST(FastMath, SpecialValuesComeOutAsFromTheStandardFunctions)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double denormal = DBL_MIN / 1024.0;

    std::vector<double> magnitudes = {0.25, 0.0, -0.0, denormal, -1.0, inf, nan, 3.0, DBL_MIN / 2.0, 1e300};
    std::vector<double> db(magnitudes.size());
    plexon::FastMath::decibelsFromMagnitudes(magnitudes.data(), db.data(), static_cast<int>(db.size()));
    for (size_t i = 0; i < db.size(); ++i)
    {
        SCOPED_TRACE(magnitudes[i]);
        const double expected = 20.0 * std::log10(magnitudes[i]);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(db[i]));
        else if (magnitudes[i] >= DBL_MIN && magnitudes[i] <= DBL_MAX)
            EXPECT_NEAR(db[i], expected, promisedAccuracyDb);
        else
            EXPECT_EQ(db[i], expected);
    }

    std::vector<double> levels = {-6.0, 7000.0, -7000.0, inf, -inf, nan, 0.0, 120.0, 4095.0, 4096.0, -6078.0};
    const auto original = levels;
    plexon::FastMath::gainsFromDecibels(levels.data(), levels.data(), static_cast<int>(levels.size()));
    for (size_t i = 0; i < levels.size(); ++i)
    {
        SCOPED_TRACE(original[i]);
        const double expected = std::pow(10.0, original[i] / 20.0);
        if (std::isnan(expected))
            EXPECT_TRUE(std::isnan(levels[i]));
        else if (std::isinf(expected) || expected == 0.0 || std::abs(original[i]) >= 4096.0)
            EXPECT_EQ(levels[i], expected);
        else
            EXPECT_NEAR(20.0 * std::log10(levels[i] / expected), 0.0, promisedAccuracyDb);
    }
}
