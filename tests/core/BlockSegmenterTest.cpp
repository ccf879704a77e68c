#include "BlockSegmenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

// Stateful and channel-mixing, so a segment out of order, a frame lost at a segment boundary or a
// swapped channel changes the output; records the length of every call.
class RunningMix : public plexon::Processor
{
public:
    RunningMix() : Processor(2, 0) { setParameterProperties({}); }
    void process(double** channels, int numFrames) override
    {
        calls.push_back(numFrames);
        for (int n = 0; n < numFrames; ++n)
        {
            const double left = channels[0][n], right = channels[1][n];
            sum += left;
            channels[0][n] = sum + 0.5 * right;
            channels[1][n] = right - previousLeft;
            previousLeft = left;
        }
    }
    int getLatency() override { return 0; }
    int getProcessorID() const override { return 1; }
    bool isAtRest() const override { return true; }

    std::vector<int> calls;

protected:
    void prepare() override {}

private:
    double sum = 0.0;
    double previousLeft = 0.0;
};

// Values a float holds exactly, so that float and double input carry the same signal.
std::vector<float> ramp(int frames, float start, float step)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n)
        x[static_cast<size_t>(n)] = start + step * static_cast<float>(n);
    return x;
}

TEST(BlockSegmenter, SplitsAnyBlockIntoFullSegmentsAndMatchesOneWholeCall)
{
    constexpr int maxSegment = 1024;
    for (int frames : {0, 1, 1023, 1024, 1025, 5000})
    {
        SCOPED_TRACE(frames);
        std::vector<float> left = ramp(frames, 0.25f, 0.001f), right = ramp(frames, -0.5f, 0.0003f);
        RunningMix reference;
        std::vector<double> expectedLeft(left.begin(), left.end()), expectedRight(right.begin(), right.end());
        double* whole[] = {expectedLeft.data(), expectedRight.data()};
        reference.process(whole, frames);

        RunningMix mix;
        plexon::BlockSegmenter segmenter(2, maxSegment);
        float* io[] = {left.data(), right.data()};
        segmenter.process(mix, io, 2, io, 2, frames);

        ASSERT_EQ(mix.calls.size(), static_cast<size_t>((frames + maxSegment - 1) / maxSegment));
        for (size_t i = 0; i + 1 < mix.calls.size(); ++i)
            EXPECT_EQ(mix.calls[i], maxSegment);
        for (size_t n = 0; n < static_cast<size_t>(frames); ++n)
        {
            ASSERT_EQ(left[n], static_cast<float>(expectedLeft[n])) << n;
            ASSERT_EQ(right[n], static_cast<float>(expectedRight[n])) << n;
        }
    }
}

TEST(BlockSegmenter, NonFiniteInputEntersAsSilenceAndMissingChannelsAreSilentOrUntouched)
{
    RunningMix mix;
    plexon::BlockSegmenter segmenter(2, 16);
    std::vector<double> in {1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 2.0};
    std::vector<double> out(in.size(), 0.0);
    const double* input[] = {in.data()};
    double* output[] = {out.data()};
    segmenter.process(mix, input, 1, output, 1, 4);
    // Left 1, 0, 0, 2 with a silent right channel: the running sum.
    EXPECT_EQ(out, (std::vector<double> {1.0, 1.0, 1.0, 3.0}));

    // Two processor channels, three output channels: the third is not the processor's to write.
    std::vector<double> a(4, 0.5), b(4, 0.25), c(4, 7.0);
    double* three[] = {a.data(), b.data(), c.data()};
    segmenter.process(mix, three, 3, three, 3, 4);
    EXPECT_EQ(c, std::vector<double>(4, 7.0));
}

} // namespace
