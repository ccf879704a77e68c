/*
 * Runs a processor over a whole source in segments of at most maxSegmentFrames frames and hands
 * latency-compensated output to a sink. render checks that channel counts and sample rates agree,
 * then loops over segments. Each segment is filled from the source, deinterleaved into per-channel
 * buffers with non-finite input replaced by zero, and padded with silence after the input ends
 * until latency frames have been fed. After process, the first latency output frames are dropped,
 * the rest are checked for NaN or infinity, and then they are interleaved back to the sink.
 */
#include "OfflineRenderer.h"

#include "ScopedFlushToZero.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

// The buffers are allocated once at maxSegmentFrames per channel. channelPointers keeps each
// buffer's data() address, which stays valid because channelBuffers is never resized after
// construction.
OfflineRenderer::OfflineRenderer(plexon::Processor& p)
    : processor(p),
      channelBuffers(static_cast<size_t>(p.getNumOfChannels()), std::vector<double>(maxSegmentFrames, 0.0)),
      channelPointers(static_cast<size_t>(p.getNumOfChannels()), nullptr)
{
    for (size_t c = 0; c < channelBuffers.size(); ++c)
        channelPointers[c] = channelBuffers[c].data();
}

// The message carries the compensated output frame, so a caller can report it without reading
// outputFrame.
NonFiniteOutput::NonFiniteOutput(int64_t frame)
    : std::runtime_error("the engine put out a non-finite sample (NaN or infinity) at output frame "
                         + std::to_string(frame) + "; no output was written"),
      outputFrame(frame)
{
}

namespace
{
// Returns the index of the first NaN or infinity in samples[0, count), or count if every sample is
// finite. It is called only after the probe has found one, to locate it.
int64_t firstNonFinite(const double* samples, int count)
{
    return std::find_if(samples, samples + count, [](double x) { return !std::isfinite(x); }) - samples;
}
} // namespace

OfflineRenderer::Result OfflineRenderer::render(Source& source, Sink& sink, const ProgressCallback& progress)
{
    // As the plug-in runs the engine: the same results as in a host.
    const plexon::ScopedFlushToZero flushToZero;
    const int processorChannels = processor.getNumOfChannels();
    const int streamChannels = source.getNumChannels();
    // A mono stream is accepted for any processor width (dual mono); otherwise the widths must
    // match exactly. For example, stereo into a 2-channel processor passes, and stereo into 6
    // channels throws.
    if (streamChannels != 1 && streamChannels != processorChannels)
        throw std::runtime_error("cannot process " + std::to_string(streamChannels) + " channels with a "
                                 + std::to_string(processorChannels) + "-channel processor");
    // Compared exactly: the processor must be prepared at the very rate the source reports, since
    // nothing is resampled here.
    if (processor.getSampleRate() != source.getSampleRate())
        throw std::runtime_error("the processor runs at " + std::to_string(processor.getSampleRate())
                                 + " Hz but the audio is at " + std::to_string(source.getSampleRate()) + " Hz");

    const auto streamWidth = static_cast<size_t>(streamChannels);
    // Sized on each render because the stream width can differ between renders; assign also zeroes
    // them.
    interleavedIn.assign(streamWidth * maxSegmentFrames, 0.0);
    interleavedOut.assign(streamWidth * maxSegmentFrames, 0.0);

    Result result;
    result.latencySamples = processor.getLatency();
    const int latency = result.latencySamples;
    if (latency < 0)
        throw std::runtime_error("the processor reports a negative latency: " + std::to_string(latency));

    // Output frames still to drop at the front, and silent frames still to feed after the input.
    int64_t framesToSkip = latency;
    int64_t flushFramesLeft = latency;
    int64_t framesWritten = 0;
    bool sourceDone = false;

    // After the source ends, the loop runs until latency silent frames have gone through. Example
    // with latency 100, 2500 input frames and maxSegmentFrames 1024: the segments are 1024, 1024,
    // then 452 input plus 100 silence. The first 100 output frames are dropped, so exactly 2500
    // come out.
    while (!sourceDone || flushFramesLeft > 0)
    {
        // Assemble one segment: input while it lasts, then silence for the flush.
        int segmentFrames = 0;
        int inputFrames = 0;
        if (!sourceDone)
        {
            // A source may return short reads; fill the segment so the call pattern stays 1024.
            while (inputFrames < maxSegmentFrames)
            {
                const int got = source.read(interleavedIn.data() + static_cast<size_t>(inputFrames) * streamWidth,
                                            maxSegmentFrames - inputFrames);
                // A read of zero or less ends the source for good, and the partial segment
                // gathered so far is still processed.
                if (got <= 0)
                {
                    sourceDone = true;
                    break;
                }
                inputFrames += got;
            }
            for (int n = 0; n < inputFrames; ++n)
            {
                const double* frame = interleavedIn.data() + static_cast<size_t>(n) * streamWidth;
                for (int c = 0; c < processorChannels; ++c)
                {
                    // Dual mono: stream channel 0 feeds every processor channel.
                    double x = frame[streamChannels == 1 ? 0 : c];
                    if (!std::isfinite(x))
                    {
                        // Dual mono reads the one stream sample for every channel: count it once.
                        if (streamChannels != 1 || c == 0)
                            ++result.nonFiniteSamples;
                        x = 0.0;
                    }
                    channelPointers[static_cast<size_t>(c)][n] = x;
                }
            }
            segmentFrames = inputFrames;
        }
        // Silence is appended to the last input segment when room remains. A latency larger than
        // that room spills into further all-silent segments.
        if (sourceDone && segmentFrames < maxSegmentFrames && flushFramesLeft > 0)
        {
            const int silent = static_cast<int>(std::min<int64_t>(flushFramesLeft, maxSegmentFrames - segmentFrames));
            for (int c = 0; c < processorChannels; ++c)
                std::fill_n(channelPointers[static_cast<size_t>(c)] + segmentFrames, silent, 0.0);
            segmentFrames += silent;
            flushFramesLeft -= silent;
        }
        // Reached when the source ends on a segment boundary with no flush owed (latency 0), so
        // process is never called with zero frames.
        if (segmentFrames == 0)
            break;

        processor.process(channelPointers.data(), segmentFrames);
        // Compensation assumes one latency for the whole render; frames already dropped at the
        // front could not be realigned to a new value.
        if (processor.getLatency() != latency)
            throw std::runtime_error("the processor latency changed during the render from "
                                     + std::to_string(latency) + " to " + std::to_string(processor.getLatency())
                                     + " samples");

        // skip is nonzero only until latency frames have been discarded, and outFrames is 0 for a
        // segment that is all latency.
        const int skip = static_cast<int>(std::min<int64_t>(framesToSkip, segmentFrames));
        framesToSkip -= skip;
        const int outFrames = segmentFrames - skip;
        for (int c = 0; c < processorChannels; ++c)
        {
            const double* samples = channelPointers[static_cast<size_t>(c)] + skip;
            // x - x is 0 for every finite x and NaN otherwise: one branch-free pass per channel.
            double probe = 0.0;
            for (int n = 0; n < outFrames; ++n)
                probe += samples[n] - samples[n];
            // An infinity gives inf - inf = NaN, and NaN != 0.0 holds, so any non-finite sample
            // trips this. The throw comes before sink.write, so the sink never gets this segment,
            // and framesWritten plus the index gives the compensated frame.
            if (probe != 0.0)
                throw NonFiniteOutput(framesWritten + firstNonFinite(samples, outFrames));
        }
        for (int n = 0; n < outFrames; ++n)
        {
            double* frame = interleavedOut.data() + static_cast<size_t>(n) * streamWidth;
            if (streamChannels == 1)
            {
                double sum = 0.0;
                for (int c = 0; c < processorChannels; ++c)
                    sum += channelPointers[static_cast<size_t>(c)][skip + n];
                // Mono output is the plain mean of the processor channels: for example, 0.2 and
                // 0.6 give 0.4.
                frame[0] = sum / processorChannels;
            }
            else
            {
                for (int c = 0; c < processorChannels; ++c)
                    frame[c] = channelPointers[static_cast<size_t>(c)][skip + n];
            }
        }
        // Segments that were entirely dropped latency are not passed to the sink.
        if (outFrames > 0)
            sink.write(interleavedOut.data(), outFrames);
        framesWritten += outFrames;

        // Counts input frames only, not flush silence, so at the end it also equals the number of
        // frames written.
        result.frames += inputFrames;
        // Progress is reported after the segment has reached the sink; cancelling throws rather
        // than returning a partial result.
        if (progress && !progress(result.frames))
            throw RenderCancelled();
    }
    return result;
}
