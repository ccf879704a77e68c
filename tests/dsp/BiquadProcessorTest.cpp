#include "HPFBiquadProcessor.h"
#include "LSFBiquadProcessor.h"

#include "FilterResponse.h"
#include "ProcessorContract.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using QVLibrary::BiquadProcessor;
using QVLibrary::HPFBiquadProcessor;
using QVLibrary::LSFBiquadProcessor;

namespace
{
struct Shape
{
    const char* name;
    std::function<std::unique_ptr<BiquadProcessor>()> make;
};

const Shape shapes[] = {
    {"high-pass", [] { return std::make_unique<HPFBiquadProcessor>(2); }},
    {"low shelf",
     [] {
         auto shelf = std::make_unique<LSFBiquadProcessor>(2);
         shelf->setParameter(1, 6.0);
         return shelf;
     }},
};

StereoBuffer makeStereoInput(int frames)
{
    StereoBuffer buffer(frames);
    buffer[0] = makeSine(50.0, 48000.0, frames, 0.7);
    buffer[1] = makeSine(3000.0, 48000.0, frames, 0.4, 0.5);
    return buffer;
}
} // namespace

TEST(BiquadProcessor, PassesSignalUnchangedBeforeAnyDesign)
{
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        auto filter = shape.make();
        StereoBuffer buffer = makeStereoInput(300);
        const auto input = buffer.data;
        filter->process(buffer.get(), 300);
        EXPECT_EQ(buffer.data, input);
    }
}

TEST(BiquadProcessor, PrepareClearsStateAndParameterWritesKeepIt)
{
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        auto filter = shape.make();
        filter->setSampleRate(48000.0);
        EXPECT_TRUE(filter->isAtRest());

        StereoBuffer one(1);
        one[1][0] = 0.25;
        filter->process(one.get(), 1);
        EXPECT_FALSE(filter->isAtRest()) << "one non-zero sample on channel 1";

        // A parameter change recomputes the design and keeps the memory: the filter keeps
        // ringing into silence instead of restarting from rest.
        filter->setParameter(0, 2000.0);
        StereoBuffer zero(1);
        filter->process(zero.get(), 1);
        EXPECT_NE(zero[1][0], 0.0) << "state was cleared by setParameter";

        filter->reinitialize();
        EXPECT_TRUE(filter->isAtRest());
    }
}

TEST(BiquadProcessor, ProcessesAnyBlockWithoutAllocating)
{
    expectBlockContract<HPFBiquadProcessor>(
        [](HPFBiquadProcessor& f) {
            f.setSampleRate(96000.0);
            f.setParameter(0, 120.0);
        },
        2);
    expectBlockContract<LSFBiquadProcessor>(
        [](LSFBiquadProcessor& f) {
            f.setSampleRate(44100.0);
            f.setParameter(1, -8.0);
        },
        2);
}
