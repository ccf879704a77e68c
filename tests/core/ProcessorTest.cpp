/*
 * Covers a Processor's initialization rules: prepare runs when the rate changes to a new positive
 * value, or on reinitialize and initializeIfNeeded once a rate exists. Both flags are clear when
 * initialization finishes.
 */
#include "StubProcessor.h"

#include <gtest/gtest.h>

namespace
{

TEST(Processor, InitializesOnlyWhenTheRateChangesToAPositiveValue)
{
    StubProcessor p(2);
    p.setSampleRate(48000.0);
    EXPECT_EQ(p.prepareCalls, 1);
    EXPECT_TRUE(p.initializingSeenInPrepare);
    EXPECT_FALSE(p.isInitializing());

    // Setting the same rate again does not prepare.
    p.setSampleRate(48000.0);
    EXPECT_EQ(p.prepareCalls, 1) << "same rate";

    p.setSampleRate(0.0);
    EXPECT_EQ(p.getSampleRate(), 0.0);
    EXPECT_EQ(p.prepareCalls, 1) << "rate 0 is stored without preparing";

    p.reinitialize();
    EXPECT_EQ(p.prepareCalls, 1) << "nothing to initialize without a rate";
    p.setSampleRate(44100.0);
    p.reinitialize();
    // Three prepares: the first rate, the switch to 44100, and reinitialize.
    EXPECT_EQ(p.prepareCalls, 3);
}

TEST(Processor, InitializationClearsBothFlagsEvenWhenPrepareSetsOne)
{
    StubProcessor p(1);
    // prepare marks the processor mid-initialization, yet initialization still leaves both flags
    // false.
    p.setFlagDuringPrepare = true;
    p.setSampleRate(44100.0);
    EXPECT_FALSE(p.needsInitialization());
    EXPECT_FALSE(p.isInitializing());
}

TEST(Processor, InitializeIfNeededWaitsForARate)
{
    StubProcessor p(1);
    p.markForInitialization();
    p.initializeIfNeeded();
    EXPECT_TRUE(p.needsInitialization());
    EXPECT_EQ(p.prepareCalls, 0);

    p.setSampleRate(44100.0);
    EXPECT_FALSE(p.needsInitialization());
    p.markForInitialization();
    p.initializeIfNeeded();
    EXPECT_EQ(p.prepareCalls, 2);
    EXPECT_FALSE(p.needsInitialization());
}

} // namespace
