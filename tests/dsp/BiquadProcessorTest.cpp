/*
 * Tests the biquad processors through their shared base type. Each check runs over a table of
 * shapes, so the high-pass and the low shelf face the same expectations. The checks cover four
 * things: input passes unchanged before any sample rate is set, which calls keep or clear the
 * filter memory, the allocation-free block contract, and bit equality between the mono path and
 * the left lane of the stereo path.
 */
#include "HPFBiquadProcessor.h"
#include "LSFBiquadProcessor.h"

#include "FilterResponse.h"
#include "ProcessorContract.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using plexon::BiquadProcessor;
using plexon::HPFBiquadProcessor;
using plexon::LSFBiquadProcessor;

namespace
{
struct Shape
{
    const char* name;
    // Takes a channel count and returns the base pointer, so the loops drive either shape through
    // the same calls.
    std::function<std::unique_ptr<BiquadProcessor>(int numChannels)> make;
};

const Shape shapes[] = {
    {"high-pass", [](int numChannels) { return std::make_unique<HPFBiquadProcessor>(numChannels); }},
    {"low shelf",
     [](int numChannels) {
         auto shelf = std::make_unique<LSFBiquadProcessor>(numChannels);
         // A non-zero shelf gain, so the shelf's design is not left at its defaults.
         shelf->setParameter(BiquadProcessor::Parameter::gain, 6.0);
         return shelf;
     }},
};

// Left and right carry sines of different frequency and level, so a mix-up between lanes would
// change the output.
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
        auto filter = shape.make(2);
        StereoBuffer buffer = makeStereoInput(300);
        // The pre-process copy lets the check use exact equality rather than a tolerance.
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
        auto filter = shape.make(2);
        filter->setSampleRate(48000.0);
        EXPECT_TRUE(filter->isAtRest());

        StereoBuffer one(1);
        // The only non-zero sample sits on the second channel, so the rest check must look past
        // channel 0 to report memory.
        one[1][0] = 0.25;
        filter->process(one.get(), 1);
        EXPECT_FALSE(filter->isAtRest()) << "one non-zero sample on channel 1";

        // A parameter change recomputes the design and keeps the memory: the filter keeps
        // ringing into silence instead of restarting from rest.
        filter->setParameter(BiquadProcessor::Parameter::frequency, 2000.0);
        StereoBuffer zero(1);
        // The input is silence, so any non-zero output can only come from the memory left by the
        // previous sample.
        filter->process(zero.get(), 1);
        EXPECT_NE(zero[1][0], 0.0) << "state was cleared by setParameter";

        filter->reinitialize();
        EXPECT_TRUE(filter->isAtRest());
    }
}

TEST(BiquadProcessor, ProcessesAnyBlockWithoutAllocating)
{
    // The lambda configures a fresh processor, and the arguments after it match the constructor's,
    // here two channels.
    expectBlockContract<HPFBiquadProcessor>(
        [](HPFBiquadProcessor& f) {
            f.setSampleRate(96000.0);
            f.setParameter(BiquadProcessor::Parameter::frequency, 120.0);
        },
        2);
    expectBlockContract<LSFBiquadProcessor>(
        [](LSFBiquadProcessor& f) {
            f.setSampleRate(44100.0);
            f.setParameter(BiquadProcessor::Parameter::gain, -8.0);
        },
        2);
}

TEST(BiquadProcessor, AMonoFilterMatchesTheLeftChannelOfAStereoOneBitForBit)
{
    // The stereo path runs both channels as the lanes of one vector; each lane must round exactly
    // as the scalar mono path does. The response itself is checked against the analog prototypes
    // in each shape's own test.
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        auto stereo = shape.make(2);
        auto mono = shape.make(1);
        for (BiquadProcessor* filter : {mono.get(), stereo.get()})
        {
            filter->setSampleRate(44100.0);
            filter->setParameter(BiquadProcessor::Parameter::frequency, 180.0);
            filter->setParameter(BiquadProcessor::Parameter::q, 1.3);
        }
        const int frames = 3000;
        StereoBuffer stereoBuffer = makeStereoInput(frames);
        // A single-channel buffer that gets a copy of the stereo left channel.
        StereoBuffer monoBuffer(frames, 1);
        monoBuffer[0] = stereoBuffer[0];
        mono->process(monoBuffer.get(), frames);
        stereo->process(stereoBuffer.get(), frames);
        // Vector equality compares every sample exactly, so one rounding difference between the
        // lanes fails the test.
        EXPECT_EQ(monoBuffer[0], stereoBuffer[0]);
    }
}
