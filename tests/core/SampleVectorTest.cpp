/*
 * Checks SampleVector's storage rules. Shrinking keeps capacity and refills the tail with the fill
 * value, so regrowing within capacity shows fill values, while growing past capacity allocates
 * exactly the new size. Failed calls change nothing, an empty vector holds one element, and copies
 * are independent.
 */
#include "SampleVector.h"

#include <gtest/gtest.h>

using plexon::SampleVector;

namespace
{

// Every slot between size and capacity must hold the fill value, so regrowth never exposes stale
// samples.
void expectFillBeyondSize(const SampleVector& v)
{
    for (int i = v.getSize(); i < v.getDataSize(); ++i)
        EXPECT_EQ(v.getData()[i], v.getFillValue()) << "index " << i;
}

TEST(SampleVector, KeepsFillValueOutsideTheUsedRangeAcrossShrinkRegrowAndGrowth)
{
    SampleVector v(8, 0.5);
    v.resize(4);
    EXPECT_EQ(v.getDataSize(), 8);
    v.getData()[0] = 1.0;
    v.getData()[1] = 2.0;
    v.getData()[2] = 3.0;
    v.getData()[3] = 4.0;

    // Shrinking from 4 to 2 must replace 3.0 and 4.0 with 0.5.
    v.resize(2);
    expectFillBeyondSize(v);
    v.resize(6);
    EXPECT_EQ(v.getDataSize(), 8);
    EXPECT_EQ(v.at(0), 1.0);
    EXPECT_EQ(v.at(1), 2.0);
    for (int i = 2; i < 6; ++i)
        EXPECT_EQ(v.at(i), 0.5);
    expectFillBeyondSize(v);

    v.resize(11);
    EXPECT_EQ(v.getDataSize(), 11) << "growth allocates exactly the new size";
    EXPECT_EQ(v.at(0), 1.0);
    EXPECT_EQ(v.at(1), 2.0);
    for (int i = 2; i < 11; ++i)
        EXPECT_EQ(v.at(i), 0.5);
}

TEST(SampleVector, FailedOperationsLeaveItUnchanged)
{
    SampleVector v(3, 0.25);
    v.set(2, 9.0);
    EXPECT_ANY_THROW(v.resize(-1));
    EXPECT_ANY_THROW(v.clear(4));
    EXPECT_ANY_THROW(v.set(3, 1.0));
    EXPECT_EQ(v.getSize(), 3);
    EXPECT_EQ(v.at(2), 9.0);

    // clear(n) resets the first n elements to the fill value: clear(0) touches none, and clear(3)
    // resets all three.
    v.clear(0);
    EXPECT_EQ(v.at(0), 0.25);
    v.clear(3);
    EXPECT_EQ(v.at(2), 0.25);
}

TEST(SampleVector, ConstructionAllocatesAtLeastOneElementAndCopiesAreDeep)
{
    SampleVector empty;
    EXPECT_EQ(empty.getSize(), 0);
    EXPECT_EQ(empty.getDataSize(), 1);

    SampleVector a(2, 0.0);
    a.set(0, 3.0);
    SampleVector b(a);
    b.set(0, 4.0);
    EXPECT_EQ(a.at(0), 3.0);
    EXPECT_EQ(b.at(0), 4.0);
}

} // namespace
