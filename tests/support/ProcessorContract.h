#pragma once

#include "AllocationGuard.h"
#include "Processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

// A processor of type P whose preProcess/postProcess hooks are counted, to check that every
// process call brackets its work with exactly one of each, in that order.
template <class P>
class HookCountingProcessor : public P
{
public:
    template <class... Args>
    explicit HookCountingProcessor(Args&&... args) : P(std::forward<Args>(args)...)
    {
    }

    int preCalls = 0;
    int postCalls = 0;
    bool outOfOrder = false;

protected:
    void preProcess(double** channels, int numFrames) override
    {
        outOfOrder = outOfOrder || preCalls != postCalls;
        ++preCalls;
        P::preProcess(channels, numFrames);
    }

    void postProcess(double** channels, int numFrames) override
    {
        outOfOrder = outOfOrder || preCalls != postCalls + 1;
        ++postCalls;
        P::postProcess(channels, numFrames);
    }
};

// A constructor argument built anew for each processor the contract makes, for one that cannot be
// copied (an owned child): fresh([] { return std::make_unique<Child>(2); }).
template <class Make>
struct FreshArgument
{
    Make make;

    template <class T>
    operator T() const
    {
        return make();
    }
};

template <class Make>
FreshArgument<Make> fresh(Make make)
{
    return {make};
}

// The block contract of the real-time path, for a processor of type P built from ctorArgs and
// made ready (sample rate, parameters) by setup:
//  - process accepts every block length from 0 to 1024 and allocates nothing;
//  - each call runs preProcess once, then postProcess once;
//  - the output does not depend on how the signal is split into blocks: 1024-frame blocks and
//    random splits with the risky lengths (0, 1, 1023, 1024) give the same samples.
// Every channel gets its own noise, so a swapped or skipped channel changes the output.
template <class P, class Setup, class... Args>
void expectBlockContract(Setup setup, Args... ctorArgs)
{
    HookCountingProcessor<P> whole(ctorArgs...);
    HookCountingProcessor<P> split(ctorArgs...);
    setup(static_cast<P&>(whole));
    setup(static_cast<P&>(split));

    const int numChannels = whole.getNumOfChannels();
    ASSERT_LE(numChannels, 8);
    const int frames = 12000;
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> noise(-0.9, 0.9);
    std::vector<std::vector<double>> wholeOut(static_cast<size_t>(numChannels), std::vector<double>(frames));
    for (auto& channel : wholeOut)
        for (double& x : channel)
            x = noise(random);
    std::vector<std::vector<double>> splitOut = wholeOut;

    std::vector<int> blockLengths = {0, 1, 1024, 0, 1023, 2, 1024, 1};
    std::uniform_int_distribution<int> length(0, 1024);
    for (int total = std::accumulate(blockLengths.begin(), blockLengths.end(), 0); total < frames;)
    {
        const int n = std::min(length(random), frames - total);
        blockLengths.push_back(n);
        total += n;
    }

    long allocations = 0;
    int wholeCalls = 0;
    {
        double* pointers[8] = {};
        AllocationGuard guard;
        for (int start = 0; start < frames; start += 1024, ++wholeCalls)
        {
            for (int c = 0; c < numChannels; ++c)
                pointers[c] = wholeOut[static_cast<size_t>(c)].data() + start;
            whole.process(pointers, std::min(1024, frames - start));
        }
        int start = 0;
        for (int n : blockLengths)
        {
            for (int c = 0; c < numChannels; ++c)
                pointers[c] = splitOut[static_cast<size_t>(c)].data() + start;
            split.process(pointers, n);
            start += n;
        }
        allocations = guard.getAllocationCount();
    }

    EXPECT_EQ(allocations, 0) << "process allocated";
    EXPECT_EQ(whole.preCalls, wholeCalls);
    EXPECT_EQ(whole.postCalls, wholeCalls);
    EXPECT_EQ(split.preCalls, static_cast<int>(blockLengths.size()));
    EXPECT_EQ(split.postCalls, static_cast<int>(blockLengths.size()));
    EXPECT_FALSE(whole.outOfOrder || split.outOfOrder) << "postProcess without a preceding preProcess";

    for (int c = 0; c < numChannels; ++c)
    {
        const auto& a = wholeOut[static_cast<size_t>(c)];
        const auto& b = splitOut[static_cast<size_t>(c)];
        const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
        EXPECT_TRUE(mismatch.first == a.end()) << "channel " << c << " differs at frame "
                                               << (mismatch.first - a.begin()) << " between block splits";
    }
}
