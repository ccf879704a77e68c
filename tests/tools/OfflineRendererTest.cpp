#include "OfflineRenderer.h"

#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double sampleRate = 48000.0;

} // namespace

// A click at frame k of the input comes out at frame k of the output whatever the latency, for
// inputs shorter and longer than the latency and than one segment; left and right carry clicks
// at different frames so that a channel mix-up shows.
TEST(OfflineRenderer, LinesUpOutputWithInputForAnyLatency)
{
    for (const int latency : {0, 1, 1023, 1024, 3000})
        for (const int frames : {1, 700, 1024, 1025, 5000})
        {
            SCOPED_TRACE("latency " + std::to_string(latency) + ", frames " + std::to_string(frames));
            const int leftClick = frames / 3;
            const int rightClick = frames - 1;
            std::vector<double> input(static_cast<size_t>(2 * frames), 0.0);
            input[static_cast<size_t>(2 * leftClick)] = 0.5;
            input[static_cast<size_t>(2 * rightClick + 1)] = -0.25;

            DelayProcessor processor(latency);
            processor.setSampleRate(sampleRate);
            MemorySource source(input, 2);
            MemorySink sink;
            const auto result = OfflineRenderer(processor).render(source, sink);

            EXPECT_EQ(result.frames, frames);
            EXPECT_EQ(result.latencySamples, latency);
            ASSERT_EQ(sink.samples.size(), input.size());
            EXPECT_EQ(sink.samples, input);
        }
}

// The processor is driven as a host drives it: full 1024-frame calls (however the file reads
// come in), one shorter call at the end, and exactly input + latency frames in all.
TEST(OfflineRenderer, CallsTheProcessorInSegmentsOf1024Frames)
{
    const int frames = 5000;
    const int latency = 1500;
    DelayProcessor processor(latency);
    processor.setSampleRate(sampleRate);
    MemorySource source(std::vector<double>(2 * frames, 0.1), 2, 300);
    MemorySink sink;
    OfflineRenderer(processor).render(source, sink);

    ASSERT_FALSE(processor.callSizes.empty());
    int total = 0;
    for (size_t i = 0; i < processor.callSizes.size(); ++i)
    {
        if (i + 1 < processor.callSizes.size())
        {
            EXPECT_EQ(processor.callSizes[i], 1024) << "call " << i;
        }
        EXPECT_LE(processor.callSizes[i], 1024);
        EXPECT_GT(processor.callSizes[i], 0);
        total += processor.callSizes[i];
    }
    EXPECT_EQ(total, frames + latency);
}

// Mono runs as dual mono and comes back as the mean of the processor's two channels.
TEST(OfflineRenderer, ProcessesMonoAsDualMonoAndReturnsMono)
{
    DelayProcessor processor(37);
    processor.setSampleRate(sampleRate);
    processor.gains[0] = 1.0;
    processor.gains[1] = 3.0;
    std::vector<double> input(3000);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = std::sin(0.01 * static_cast<double>(n)) * 0.2;
    MemorySource source(input, 1);
    MemorySink sink;
    sink.channels = 1;
    OfflineRenderer(processor).render(source, sink);

    ASSERT_EQ(sink.samples.size(), input.size());
    for (size_t n = 0; n < input.size(); ++n)
        ASSERT_DOUBLE_EQ(sink.samples[n], 2.0 * input[n]) << "frame " << n;
}

// NaN and infinities reach neither the processor nor the output: they are silence, counted once
// per stream sample.
TEST(OfflineRenderer, TreatsNonFiniteInputAsSilence)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const int channels : {1, 2})
    {
        SCOPED_TRACE(channels);
        std::vector<double> input(static_cast<size_t>(channels) * 100, 0.25);
        input[3] = std::numeric_limits<double>::quiet_NaN();
        input[10] = inf;
        input[11] = -inf;
        DelayProcessor processor(5);
        processor.setSampleRate(sampleRate);
        MemorySource source(input, channels);
        MemorySink sink;
        sink.channels = channels;
        const auto result = OfflineRenderer(processor).render(source, sink);

        EXPECT_EQ(result.nonFiniteSamples, 3);
        ASSERT_EQ(sink.samples.size(), input.size());
        for (size_t i = 0; i < input.size(); ++i)
            EXPECT_EQ(sink.samples[i], (i == 3 || i == 10 || i == 11) ? 0.0 : 0.25) << "sample " << i;
    }
}

TEST(OfflineRenderer, RefusesMismatchedChannelsOrRateAndStopsWhenCancelled)
{
    {
        DelayProcessor processor(0);
        processor.setSampleRate(sampleRate);
        MemorySource threeChannels(std::vector<double>(30, 0.0), 3);
        MemorySink sink;
        EXPECT_THROW(OfflineRenderer(processor).render(threeChannels, sink), std::runtime_error);
    }
    {
        DelayProcessor processor(0);
        processor.setSampleRate(44100.0);
        MemorySource source(std::vector<double>(20, 0.0), 2);
        MemorySink sink;
        EXPECT_THROW(OfflineRenderer(processor).render(source, sink), std::runtime_error);
    }
    {
        DelayProcessor processor(0);
        processor.setSampleRate(sampleRate);
        MemorySource source(std::vector<double>(2 * 10000, 0.0), 2);
        MemorySink sink;
        int calls = 0;
        EXPECT_THROW(OfflineRenderer(processor).render(source, sink, [&](int64_t) { return ++calls < 3; }),
                     RenderCancelled);
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(processor.callSizes.size(), 3u);
    }
}

// A latency that moves during the render would shift the output; the render stops instead.
TEST(OfflineRenderer, FailsWhenTheLatencyChangesMidway)
{
    DelayProcessor processor(10);
    processor.setSampleRate(sampleRate);
    MemorySource source(std::vector<double>(2 * 5000, 0.0), 2);
    MemorySink sink;
    EXPECT_THROW(OfflineRenderer(processor).render(source, sink,
                                                   [&](int64_t) {
                                                       processor.latency = 20;
                                                       return true;
                                                   }),
                 std::runtime_error);
}

// Non-finite output stops the render before the segment holding it reaches the sink, and names
// the output frame, whatever the latency: here a finite input overflows to infinity in the
// processor's gain.
TEST(OfflineRenderer, StopsBeforeWritingNonFiniteOutput)
{
    for (const int latency : {0, 700, 3000})
    {
        SCOPED_TRACE(latency);
        std::vector<double> input(2 * 8000, 0.1);
        input[2 * 5000 + 1] = 1e308;
        DelayProcessor processor(latency);
        processor.setSampleRate(sampleRate);
        processor.gains[1] = 10.0;
        MemorySource source(input, 2);
        MemorySink sink;
        try
        {
            OfflineRenderer(processor).render(source, sink);
            ADD_FAILURE() << "no NonFiniteOutput";
        }
        catch (const NonFiniteOutput& e)
        {
            EXPECT_EQ(e.outputFrame, 5000);
        }
        EXPECT_LE(sink.samples.size(), 2u * 5000u);
        for (const double x : sink.samples)
            ASSERT_TRUE(std::isfinite(x));
    }
}
