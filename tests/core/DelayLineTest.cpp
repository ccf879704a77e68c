#include "DelayLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

std::vector<double> feed(DelayLine& line, const std::vector<double>& input)
{
    std::vector<double> out;
    for (double x : input)
        out.push_back(line.tick(x));
    return out;
}

TEST(DelayLine, DelaysBySizeAfterPriming)
{
    DelayLine line;
    line.setSize(3, true);
    EXPECT_EQ(feed(line, {1, 2, 3, 4, 5}), (std::vector<double> {0, 0, 0, 1, 2}));
}

TEST(DelayLine, ShrinkingPastThePositionRestartsAtZeroAndGrowingKeepsSamples)
{
    DelayLine line;
    line.setSize(4, true);
    feed(line, {1, 2, 3});
    EXPECT_EQ(line.getPosition(), 3);

    line.setSize(2, false);
    EXPECT_EQ(line.getPosition(), 0);
    EXPECT_EQ(feed(line, {7, 8, 9}), (std::vector<double> {1, 2, 7}));

    line.setSize(3, true);
    EXPECT_TRUE(line.isSilent());
    EXPECT_EQ(feed(line, {5, 6, 7, 8}), (std::vector<double> {0, 0, 0, 5}));
}

TEST(DelayLine, SizeZeroPassesBlocksUnchanged)
{
    DelayLine line;
    std::vector<double> block {1, -2, 3};
    line.process(block.data(), 3);
    EXPECT_EQ(block, (std::vector<double> {1, -2, 3}));
}

} // namespace
