/*
 * Checks that a ValueListener can wrap a ValueLink or a plain function, call either without
 * allocating, and compare equal when it refers to the same target.
 */
#include "AllocationGuard.h"
#include "ValueLink.h"
#include "ValueListener.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// These are globals because forFunction takes a plain function pointer, which cannot capture
// state.
int lastChannel = -1;
double lastValue = 0.0;
void remember(int channel, double value)
{
    lastChannel = channel;
    lastValue = value;
}

TEST(ValueListener, ReachesAValueLinkAndAFunctionWithoutAllocating)
{
    plexon::ValueLink<double> link(2);
    std::vector<plexon::ValueListener> listeners {plexon::ValueListener::forTarget(link),
                                                     plexon::ValueListener::forFunction(&remember)};
    {
        // The guard counts allocations within its scope, and calling the listeners must add none.
        AllocationGuard guard;
        for (const auto& listener : listeners)
            listener(1, -3.5);
        EXPECT_EQ(guard.getAllocationCount(), 0);
    }
    EXPECT_EQ(link.getValue(1), -3.5);
    EXPECT_EQ(link.getValue(0), 0.0);
    EXPECT_EQ(lastChannel, 1);
    EXPECT_EQ(lastValue, -3.5);

    EXPECT_EQ(listeners[0], plexon::ValueListener::forTarget(link));
    plexon::ValueLink<double> other(2);
    // A listener for a different link compares unequal.
    EXPECT_FALSE(listeners[0] == plexon::ValueListener::forTarget(other));
}

} // namespace
