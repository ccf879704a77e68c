/*
 * Tests allFinite, which reports whether the first count values of an array are all finite. Every
 * finite extreme must pass, and a NaN or infinity of either sign must fail at every position of a
 * 37-value buffer. The values before the bad one must still pass, which shows that count limits
 * how far the scan goes.
 */
#include "FiniteSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using plexon::allFinite;

namespace
{
// Long enough that the vector variants run both their wide body and their scalar tail.
constexpr int bufferLength = 37;

// The values are sin(0.7 i) scaled by 1000, so each lies within ±1000 and all are finite.
std::vector<double> finiteBuffer()
{
    std::vector<double> values(bufferLength);
    for (int i = 0; i < bufferLength; ++i)
        values[static_cast<size_t>(i)] = std::sin(0.7 * i) * 1e3;
    return values;
}
} // namespace

TEST(FiniteSamples, AcceptsEveryFiniteExtreme)
{
    auto values = finiteBuffer();
    values[0] = std::numeric_limits<double>::max();
    values[1] = -std::numeric_limits<double>::max();
    values[2] = std::numeric_limits<double>::denorm_min();
    values[3] = -0.0;
    values[4] = std::numeric_limits<double>::min();
    EXPECT_TRUE(allFinite(values.data(), bufferLength));
    // A count of zero checks nothing and gives true.
    EXPECT_TRUE(allFinite(values.data(), 0)) << "nothing to check";
}

TEST(FiniteSamples, FindsOneBadValueAnywhere)
{
    const double badValues[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (double bad : badValues)
        for (int at = 0; at < bufferLength; ++at)
        {
            auto values = finiteBuffer();
            values[static_cast<size_t>(at)] = bad;
            EXPECT_FALSE(allFinite(values.data(), bufferLength)) << bad << " at " << at;
            // Passing the bad value's index as the count stops the scan just before that value.
            EXPECT_TRUE(allFinite(values.data(), at)) << "the values before " << at << " are all finite";
        }
}
