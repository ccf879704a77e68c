/*
 * Checks DelayLine's per-sample tick and its in-place block process against the rule that output n
 * equals input n minus size, with zero before that. feed collects tick outputs. The tests cover
 * priming, resizing with and without priming, pass-through at size zero, and a randomized sweep of
 * block lengths that also checks the write position after every block.
 */
#include "DelayLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using plexon::DelayLine;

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
    // Priming fills the three slots with zeros, so the first three outputs are 0, followed by the
    // inputs 1 and 2.
    EXPECT_EQ(feed(line, {1, 2, 3, 4, 5}), (std::vector<double> {0, 0, 0, 1, 2}));
}

TEST(DelayLine, ShrinkingPastThePositionRestartsAtZeroAndGrowingKeepsSamples)
{
    DelayLine line;
    line.setSize(4, true);
    feed(line, {1, 2, 3});
    EXPECT_EQ(line.getPosition(), 3);

    // Position 3 lies past the new size 2, so it restarts at 0. Without priming the old samples
    // stay: tick(7) reads slot 0 (1), tick(8) reads slot 1 (2), and after wrapping tick(9) reads
    // the 7 just written.
    line.setSize(2, false);
    EXPECT_EQ(line.getPosition(), 0);
    EXPECT_EQ(feed(line, {7, 8, 9}), (std::vector<double> {1, 2, 7}));

    // Priming here clears the earlier contents, so the line reads as silent and delays by 3 again.
    line.setSize(3, true);
    EXPECT_TRUE(line.isSilent());
    EXPECT_EQ(feed(line, {5, 6, 7, 8}), (std::vector<double> {0, 0, 0, 5}));
}

TEST(DelayLine, SizeZeroPassesBlocksUnchanged)
{
    DelayLine line;
    std::vector<double> block {1, -2, 3};
    // A default-constructed line has size 0, and processing leaves the block unchanged.
    line.process(block.data(), 3);
    EXPECT_EQ(block, (std::vector<double> {1, -2, 3}));
}

TEST(DelayLine, BlocksOfAnyLengthDelayExactlyBySizeAndKeepThePosition)
{
    // Against the closed form out[n] = in[n - size] (0 before), with blocks shorter, equal to and
    // longer than the line, straddling its end, mixed with single ticks.
    for (int size : {1, 2, 7, 64, 1024, 1500})
    {
        SCOPED_TRACE(size);
        const int frames = 9000;
        std::mt19937 random(static_cast<unsigned>(size));
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        std::vector<double> input(static_cast<size_t>(frames));
        for (double& x : input)
            x = value(random);

        DelayLine line;
        line.setSize(size, true);
        std::vector<double> output = input;
        // The first nine blocks hit zero length, lengths around the line size and lengths around
        // 1024. Later blocks take random lengths from 0 to 1100.
        const int riskyLengths[] = {0, 1, size - 1, size, size + 1, 1023, 1024, 1025, 2 * size + 3};
        int start = 0;
        for (int block = 0; start < frames; ++block)
        {
            int length = block < 9 ? riskyLengths[block] : std::uniform_int_distribution<int>(0, 1100)(random);
            length = std::min(length, frames - start);
            // Every fourth block begins with a single tick and hands the rest to process, so both
            // paths meet at arbitrary positions.
            if (block % 4 == 3 && length > 0)
            {
                output[static_cast<size_t>(start)] = line.tick(output[static_cast<size_t>(start)]);
                line.process(output.data() + start + 1, length - 1);
            }
            else
                line.process(output.data() + start, length);
            start += length;
            // The position must equal the frames consumed modulo size; for example, size 7 after 9
            // frames gives 2.
            ASSERT_EQ(line.getPosition(), start % size);
        }
        for (int n = 0; n < frames; ++n)
            ASSERT_EQ(output[static_cast<size_t>(n)], n >= size ? input[static_cast<size_t>(n - size)] : 0.0)
                << "sample " << n;
    }
}

} // namespace
