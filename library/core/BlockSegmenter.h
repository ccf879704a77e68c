#pragma once

#include "Processor.h"
#include "SampleVector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace plexon
{

// Runs a processor over blocks of any length and sample type by copying them, in consecutive
// segments of at most maxSegmentFrames frames, through double work buffers it owns: a block far
// longer than a processor's maximum block is processed normally, and the work buffers never grow.
// A processor whose output does not depend on how its input is split gives the same output for
// any block length. Non-finite input samples enter as silence (a NaN or infinity from upstream
// would stay in the filters' state for the rest of the session); processor channels without an
// input channel get silence, and output channels without a processor channel stay untouched.
// Threads: construction allocates; process allocates nothing (one thread at a time).
class BlockSegmenter
{
public:
    static constexpr int maxChannels = 2;

    BlockSegmenter(int numChannels, int maxSegmentFrames) : numChannels(std::clamp(numChannels, 0, maxChannels)),
                                                            maxSegmentFrames(maxSegmentFrames)
    {
        for (auto& buffer : work)
        {
            buffer.resize(maxSegmentFrames);
            buffer.clear(maxSegmentFrames);
        }
    }

    int getMaxSegmentFrames() const noexcept { return maxSegmentFrames; }

    // input: numInputChannels arrays, output: numOutputChannels arrays, numFrames frames each; they
    // may be the same arrays.
    template <typename Sample>
    void process(Processor& processor, const Sample* const* input, int numInputChannels, Sample* const* output,
                 int numOutputChannels, int numFrames)
    {
        const int channels = std::min(processor.getNumOfChannels(), numChannels);
        const int numWritten = std::min(numOutputChannels, channels);
        std::array<double*, maxChannels> segment {};
        for (int c = 0; c < channels; ++c)
            segment[static_cast<size_t>(c)] = work[static_cast<size_t>(c)].getData();

        for (int start = 0; start < numFrames; start += maxSegmentFrames)
        {
            const int length = std::min(maxSegmentFrames, numFrames - start);
            for (int c = 0; c < channels; ++c)
            {
                double* samples = segment[static_cast<size_t>(c)];
                if (c < numInputChannels)
                {
                    const Sample* in = input[c] + start;
                    for (int n = 0; n < length; ++n)
                        samples[n] = std::isfinite(in[n]) ? static_cast<double>(in[n]) : 0.0;
                }
                else
                {
                    std::fill_n(samples, length, 0.0);
                }
            }

            processor.process(segment.data(), length);

            for (int c = 0; c < numWritten; ++c)
            {
                const double* samples = segment[static_cast<size_t>(c)];
                Sample* out = output[c] + start;
                for (int n = 0; n < length; ++n)
                    out[n] = static_cast<Sample>(samples[n]);
            }
        }
    }

private:
    int numChannels;
    int maxSegmentFrames;
    std::array<SampleVector, maxChannels> work;
};

} // namespace plexon
