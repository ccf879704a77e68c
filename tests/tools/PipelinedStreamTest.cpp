#include "PipelinedStream.h"

#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace
{
constexpr double sampleRate = 48000.0;

std::vector<double> makeStereo(int frames)
{
    std::vector<double> samples(2 * static_cast<size_t>(frames));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::sin(0.001 * static_cast<double>(i * i % 100003)) * (i % 2 == 0 ? 0.5 : -0.3);
    return samples;
}

// A source that throws on its nth read.
class FailingSource : public MemorySource
{
public:
    FailingSource(std::vector<double> samples, int failingRead) : MemorySource(std::move(samples), 2, 500), failAt(failingRead) {}
    int read(double* interleaved, int maxFrames) override
    {
        if (++reads == failAt)
            throw std::runtime_error("source failure");
        return MemorySource::read(interleaved, maxFrames);
    }

private:
    int failAt;
    int reads = 0;
};

// A sink that throws on its nth write.
class FailingSink : public MemorySink
{
public:
    explicit FailingSink(int failingWrite) : failAt(failingWrite) {}
    void write(const double* interleaved, int numFrames) override
    {
        if (++writes == failAt)
            throw std::runtime_error("sink failure");
        MemorySink::write(interleaved, numFrames);
    }

private:
    int failAt;
    int writes = 0;
};
} // namespace

// Through a read-ahead source and a write-behind sink the render is the same as without them, for
// any length, any read size of the underlying source and any queue depth, the smallest included.
TEST(PipelinedStream, PassesEveryFrameThroughInOrder)
{
    for (const int frames : {0, 1, 1023, 1024, 1025, 20000})
        for (const int maxRead : {1, 300, 1 << 30})
            for (const int depth : {1, 2, 128})
            {
                SCOPED_TRACE(std::to_string(frames) + " frames, reads of " + std::to_string(maxRead) + ", depth "
                             + std::to_string(depth));
                const std::vector<double> input = makeStereo(frames);
                DelayProcessor processor(100);
                processor.setSampleRate(sampleRate);
                MemorySource memorySource(input, 2, maxRead);
                MemorySink memorySink;
                ReadAheadSource source(memorySource, depth);
                WriteBehindSink sink(memorySink, 2, depth);
                const auto result = OfflineRenderer(processor).render(source, sink);
                sink.finish();
                EXPECT_EQ(result.frames, frames);
                ASSERT_EQ(memorySink.samples, input);
            }
}

// A failure on any of the three threads ends the render with that failure, and the other threads
// end with it instead of waiting for ever.
TEST(PipelinedStream, EndsWithTheFailureOfAnyThread)
{
    const std::vector<double> input = makeStereo(50000);
    struct Case
    {
        const char* message;
        int failingRead;    // of the source; 0: never
        int failingWrite;   // of the sink; 0: never
        int failingProcess; // of the processor; 0: never
    };
    for (const Case& c : {Case{"source failure", 1, 0, 0}, Case{"source failure", 30, 0, 0},
                          Case{"sink failure", 0, 1, 0}, Case{"sink failure", 0, 20, 0},
                          Case{"processor failure", 0, 0, 3}})
    {
        SCOPED_TRACE(std::string(c.message) + " " + std::to_string(c.failingRead + c.failingWrite + c.failingProcess));
        DelayProcessor processor(10);
        processor.setSampleRate(sampleRate);
        processor.throwAfterCalls = c.failingProcess;
        FailingSource failingSource(input, c.failingRead);
        FailingSink failingSink(c.failingWrite);
        std::string thrown;
        try
        {
            ReadAheadSource source(failingSource, 4);
            WriteBehindSink sink(failingSink, 2, 4);
            OfflineRenderer(processor).render(source, sink);
            sink.finish();
        }
        catch (const std::runtime_error& e)
        {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.message);
    }
}
