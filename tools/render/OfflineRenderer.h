#pragma once

#include "BlockSize.h"
#include "Processor.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

// Drives a processor over a whole stream the way a host does (the processor already prepared at
// the stream's sample rate, at most maxSegmentFrames frames per process call) and removes its
// latency: the first getLatency() output frames are dropped and the input is followed by that many
// frames of silence, so output frame n lines up with input frame n and both have the same length.
//
// A stream of one channel is processed as dual mono (copied to every processor channel) and comes
// back as one channel, the mean of the processor's channels. Non-finite input samples are replaced
// by silence and counted. Every output segment is checked before it reaches the sink: a non-finite
// output sample stops the render with NonFiniteOutput, so damaged audio is never written.
// Threads: one render at a time per renderer; the processor belongs to that render while it runs.
class OfflineRenderer
{
public:
    static constexpr int maxSegmentFrames = plexon::maxBlockFrames;

    // Where interleaved input frames come from.
    class Source
    {
    public:
        virtual ~Source() = default;
        virtual int getNumChannels() const = 0;
        virtual double getSampleRate() const = 0;
        // Fills up to maxFrames interleaved frames; returns the count, 0 only at the end.
        virtual int read(double* interleaved, int maxFrames) = 0;
    };

    // Where interleaved output frames go, with the source's channel count.
    class Sink
    {
    public:
        virtual ~Sink() = default;
        virtual void write(const double* interleaved, int numFrames) = 0;
    };

    struct Result
    {
        int64_t frames = 0;           // per channel, read and written alike
        int latencySamples = 0;       // compensated processor latency
        int64_t nonFiniteSamples = 0; // input samples replaced by silence
    };

    // Called after every segment with the input frames consumed so far; returning false cancels.
    using ProgressCallback = std::function<bool(int64_t framesDone)>;

    // processor: not owned, prepared by the caller at the source's sample rate and kept alive
    // for the renderer's lifetime.
    explicit OfflineRenderer(plexon::Processor& processor);

    // Throws std::runtime_error on a channel or sample-rate mismatch, a latency that changes
    // during the render, non-finite output (NonFiniteOutput) or cancellation; whatever the
    // processor or the sink throws passes through.
    Result render(Source& source, Sink& sink, const ProgressCallback& progress = {});

private:
    plexon::Processor& processor;
    std::vector<std::vector<double>> channelBuffers; // one per processor channel, maxSegmentFrames
    std::vector<double*> channelPointers;
    std::vector<double> interleavedIn;
    std::vector<double> interleavedOut;
};

// Thrown by OfflineRenderer::render when the processor puts out NaN or infinity; outputFrame is the
// first such frame of the compensated output.
class NonFiniteOutput : public std::runtime_error
{
public:
    explicit NonFiniteOutput(int64_t frame);
    int64_t outputFrame;
};

// Thrown by OfflineRenderer::render when the progress callback asks to stop.
class RenderCancelled : public std::runtime_error
{
public:
    RenderCancelled() : std::runtime_error("cancelled") {}
};
