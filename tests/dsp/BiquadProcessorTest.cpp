#include "HPFBiquadProcessor.h"
#include "LSFBiquadProcessor.h"

#include "FilterResponse.h"
#include "ProcessorContract.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using plexon::BiquadProcessor;
using plexon::HPFBiquadProcessor;
using plexon::LSFBiquadProcessor;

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

namespace
{
// Exposes the design so a plain direct-form-I loop can replay it.
template <typename Shape>
struct CoefficientProbe : Shape
{
    using Shape::Shape;
    std::array<double, 6> coefficients() const
    {
        return {this->b0, this->b1, this->b2, this->a0, this->a1, this->a2};
    }
};

// One channel, one sample at a time: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 with every
// coefficient divided by a0 first, as the filter normalises its design.
struct ReferenceDirectFormI
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    double tick(double x, const std::array<double, 6>& k)
    {
        const double y = k[0] / k[3] * x + k[1] / k[3] * x1 + k[2] / k[3] * x2 - k[4] / k[3] * y1 - k[5] / k[3] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

template <typename Shape>
void expectBitIdenticalToReference(int numChannels)
{
    CoefficientProbe<Shape> filter(numChannels);
    filter.setSampleRate(44100.0);
    filter.setParameter(0, 180.0);
    filter.setParameter(1, 4.5);
    filter.setParameter(2, 1.3);

    const int frames = 6000;
    StereoBuffer buffer(frames, numChannels);
    buffer[0] = makeSine(70.0, 44100.0, frames, 0.8, 0.2);
    if (numChannels == 2)
        buffer[1] = makeSine(5100.0, 44100.0, frames, 0.3, -0.9);
    StereoBuffer expected = buffer;

    std::vector<ReferenceDirectFormI> reference(static_cast<size_t>(numChannels));
    std::mt19937 random(7);
    const int riskySizes[] = {0, 1, 1023, 1024, 3};
    int start = 0;
    for (int block = 0; start < frames; ++block)
    {
        int length = block < 5 ? riskySizes[block] : std::uniform_int_distribution<int>(1, 700)(random);
        length = std::min(length, frames - start);
        if (block == 7)
            filter.setParameter(0, 2400.0); // a redesign mid-stream keeps the state
        const auto k = filter.coefficients();
        for (int c = 0; c < numChannels; ++c)
            for (int n = start; n < start + length; ++n)
                expected[c][static_cast<size_t>(n)] =
                    reference[static_cast<size_t>(c)].tick(expected[c][static_cast<size_t>(n)], k);
        double** pointers = buffer.get();
        std::vector<double*> offset(pointers, pointers + numChannels);
        for (double*& p : offset)
            p += start;
        filter.process(offset.data(), length);
        start += length;
    }
    for (int c = 0; c < numChannels; ++c)
        EXPECT_EQ(buffer[c], expected[c]) << "channel " << c;
}
} // namespace

TEST(BiquadProcessor, MatchesPlainDirectFormIBitForBit)
{
    for (int numChannels : {1, 2})
    {
        SCOPED_TRACE(numChannels);
        expectBitIdenticalToReference<HPFBiquadProcessor>(numChannels);
        expectBitIdenticalToReference<LSFBiquadProcessor>(numChannels);
    }
}
