/*
 * Tests PlexonEditorContent::ledValueFor and LinearSmoother. ledValueFor maps an input peak in dB
 * and a compressor activity rate to an LED position in 0..1: 1.0 is idle, 0.65 means signal, and
 * lower values mean more activity. LinearSmoother moves toward a new target in a fixed number of
 * equal steps.
 */
#include "LinearSmoother.h"
#include "PlexonEditorContent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(LedMeter, ValueFollowsInputLevelAndCompressorActivity)
{
    struct Case
    {
        double peakDb;
        double activity;
        double value;
    };
    // From these cases: activity at or below 2 gives 0.65 when the peak is at least −80 dB, and
    // 1.0 below that. Above 2, the value is 0.65 × (4 − activity) / 2, bottoming out at 0 from an
    // activity of 4. For example, 2.5 gives 0.65 × 0.75 = 0.4875.
    const Case cases[] = {
        {-60.0, 3.0, 0.325}, // h = 0.675
        {-90.0, 0.0, 1.0},   // audio flows but is too quiet: idle
        {-60.0, 0.0, 0.65},  // signal, no activity
        {-60.0, 1.99, 0.65},
        {-60.0, 2.0, 0.65},  // h = 0.35 exactly
        {-60.0, 4.0, 0.0},
        {-60.0, 12.0, 0.0},
        {-80.0, 0.0, 0.65},  // the threshold counts as signal
        {-80.0001, 0.0, 1.0},
        {-90.0, 3.0, 0.325}, // activity shows even below the threshold
        {0.0, 2.5, 0.4875},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.peakDb << " dB, " << c.activity << " events/s");
        EXPECT_NEAR(PlexonEditorContent::ledValueFor(c.peakDb, c.activity), c.value, 1e-12);
    }
}

TEST(LedMeter, ValueStaysInRangeForNonFiniteLinks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // lowest() is included as a finite but extreme peak, next to the non-finite ones.
    for (double peak : {nan, inf, -inf, std::numeric_limits<double>::lowest()})
        for (double activity : {nan, inf, -inf, 3.0})
        {
            const double v = PlexonEditorContent::ledValueFor(peak, activity);
            EXPECT_TRUE(v >= 0.0 && v <= 1.0) << peak << " " << activity << " gives " << v;
        }
}

TEST(LinearSmoother, ReachesANewTargetInSevenEqualSteps)
{
    LinearSmoother smoother(1.0, 7);
    smoother.setTarget(0.65);
    for (int step = 1; step <= 6; ++step)
        EXPECT_NEAR(smoother.advance(), 1.0 - 0.05 * step, 1e-12) << "step " << step;
    // Exact equality, not a tolerance: the last step is expected to land on the target rather than
    // to add up rounding.
    EXPECT_EQ(smoother.advance(), 0.65) << "the last step lands exactly on the target";
    EXPECT_EQ(smoother.advance(), 0.65);
    EXPECT_EQ(smoother.getCountdown(), 0);
}

TEST(LinearSmoother, RepeatingTheTargetDoesNotRestartTheRamp)
{
    LinearSmoother smoother(1.0, 7);
    smoother.setTarget(0.3);
    smoother.advance();
    smoother.advance();
    smoother.setTarget(0.3);
    // Repeating the same target leaves the countdown at 7 − 2 = 5.
    EXPECT_EQ(smoother.getCountdown(), 5);
    smoother.setTarget(1.0); // turning back starts seven new steps from where it is
    EXPECT_EQ(smoother.getCountdown(), 7);
    const double from = smoother.getCurrent();
    EXPECT_NEAR(smoother.advance(), from + (1.0 - from) / 7.0, 1e-12);
}
