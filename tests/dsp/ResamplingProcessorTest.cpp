/*
 * Tests a processor that places a child processor between an upsampler and a downsampler, using a
 * pure-delay child so every output sample can be predicted. A Rig builds the processor around a
 * DelayChild, keeps a raw pointer to the child for inspection, sets rate, mode and exponent, and
 * then feeds stereo buffers in place, block by block. The tests compare where the impulse response
 * peaks with the reported latency, show that block splits leave the output unchanged, and check
 * how the child's blocks are chunked. They also check that processing allocates nothing, the
 * parameter names and texts, which table the adaptive pair loads, and the at-rest state. Every
 * test configures before it processes, and configure ends with initializeIfNeeded.
 */
#include "AdaptiveResampler.h"
#include "AllocationGuard.h"
#include "DelayLine.h"
#include "ErrorText.h"
#include "FixedResampler.h"
#include "MultimodeResamplingProcessor.h"
#include "PolyPhaseUpsampler.h"
#include "ResamplerCoefficients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace plexon;
using Id = ResamplerCoefficients::TableId;

namespace
{

// A child that delays both channels by `latency` samples of its own rate, reports that latency
// and records the length of every block it is given.
class DelayChild : public Processor
{
public:
    explicit DelayChild(int latency) : Processor(2, 0), latency(latency)
    {
        // The child has no parameters of its own. There is one delay line per channel, and each is
        // only sized in prepare.
        setParameterProperties({});
        lines.resize(2);
    }

    // Counted in samples of the child's own, oversampled rate. The field is public so a test can
    // change it after preparation and leave the delay lines at their old size.
    int getLatency() override { return latency; }
    int getProcessorID() const override { return 99; }
    // True only when both channels' delay lines hold silence, so any signal still inside the child
    // keeps it from being at rest.
    bool isAtRest() const override { return lines[0].isSilent() && lines[1].isSilent(); }

    void process(double** channels, int numFrames) override
    {
        preProcess(channels, numFrames);
        // Off by default, because push_back may allocate, and the allocation test depends on the
        // child not recording.
        if (recordCalls)
            calls.push_back(numFrames);
        for (int c = 0; c < 2; ++c)
            lines[static_cast<size_t>(c)].process(channels[c], numFrames);
        postProcess(channels, numFrames);
    }

    int latency;
    bool recordCalls = false;
    std::vector<int> calls;

protected:
    void prepare() override
    {
        // Resizing to the current latency and clearing the log means `calls` only holds blocks
        // processed since the last preparation.
        for (DelayLine& line : lines)
            line.setSize(latency, true);
        calls.clear();
    }

private:
    std::vector<DelayLine> lines;
};

struct Rig
{
    explicit Rig(int childLatency)
    {
        // The pointer is taken before ownership moves into the processor, so tests can read and
        // change the child later.
        auto c = std::make_unique<DelayChild>(childLatency);
        child = c.get();
        processor = std::make_unique<MultimodeResamplingProcessor>(2, std::move(c));
    }

    // Sets rate, mode and exponent the way an owner does, then brings the processor up to date.
    void configure(double fs, int mode, int exponent)
    {
        // Rate first, then mode, then exponent, and only then the initialization that applies all
        // three.
        processor->setSampleRate(fs);
        processor->setParameterClamped(plexon::MultimodeResamplingProcessor::Parameter::mode, mode);
        processor->setParameterClamped(plexon::MultimodeResamplingProcessor::Parameter::exponent, exponent);
        processor->initializeIfNeeded();
    }

    void run(std::vector<double>& left, std::vector<double>& right, int block)
    {
        // Splits the buffers into `block`-frame pieces and processes them in place, with a shorter
        // last piece; for example 656 frames at 256 run as 256, 256 and 144.
        for (size_t start = 0; start < left.size(); start += static_cast<size_t>(block))
        {
            double* channels[2] = {left.data() + start, right.data() + start};
            processor->process(channels, std::min(block, static_cast<int>(left.size() - start)));
        }
    }

    DelayChild* child = nullptr; // owned by the processor
    std::unique_ptr<MultimodeResamplingProcessor> processor;
};

} // namespace

// A unit impulse through a pure-delay child comes out as a symmetric response whose peak sits at
// exactly the reported latency, for every factor, both filter pairs and the usual host rates; the
// right channel carries a scaled, later impulse and must come out scaled and equally delayed.
TEST(ResamplingProcessor, ReportedLatencyIsWhereTheImpulseResponsePeaks)
{
    // Six rates, two modes, four exponents and three child latencies give 144 configurations.
    for (double fs : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
        for (int mode : {1, 2})
            for (int exponent : {0, 1, 2, 3})
                for (int childLatency : {0, 3, 8})
                {
                    SCOPED_TRACE(testing::Message() << fs << " Hz, mode " << mode << ", x" << (1 << exponent)
                                                    << ", child latency " << childLatency);
                    Rig rig(childLatency);
                    rig.configure(fs, mode, exponent);
                    const int latency = rig.processor->getLatency();
                    const int factor = 1 << exponent;
                    // With factor 1 nothing is resampled, so the latency is exactly the child's.
                    // Otherwise the host-rate latency, scaled up by the factor, must at least
                    // cover the child's delay at the high rate.
                    if (factor == 1)
                        EXPECT_EQ(latency, childLatency);
                    else
                        EXPECT_GE(latency * factor, childLatency);

                    // The 400 extra frames leave room for the peak plus the 150 samples after it
                    // that the symmetry check reads.
                    const int frames = latency + 400;
                    std::vector<double> left(static_cast<size_t>(frames), 0.0), right = left;
                    left[0] = 1.0;
                    // A second, scaled and later impulse on the other channel tests linearity and
                    // time invariance together, and shows that the two channels are aligned.
                    right[5] = -0.5;
                    rig.run(left, right, 256);

                    const auto peak = std::max_element(left.begin(), left.end(),
                                                       [](double a, double b) { return std::abs(a) < std::abs(b); });
                    ASSERT_EQ(peak - left.begin(), latency);
                    // The mirror check stops at the latency so it never reads before index 0, and
                    // stops at 150 samples to stay cheap.
                    const int span = std::min(latency, 150);
                    for (int i = 1; i <= span; ++i)
                        ASSERT_NEAR(left[static_cast<size_t>(latency - i)], left[static_cast<size_t>(latency + i)],
                                    1e-12)
                            << "offset " << i;
                    // Each right sample must equal -0.5 times the left sample five frames earlier.
                    for (int i = 0; i + 5 < frames; ++i)
                        ASSERT_NEAR(right[static_cast<size_t>(i + 5)], -0.5 * left[static_cast<size_t>(i)], 1e-12)
                            << "right channel, sample " << i + 5;
                }
}

// The same noise in 1024-frame blocks and in random splits (with the risky lengths 0, 1, 1023)
// gives the same output: every block continues the filters' history where the last one ended.
TEST(ResamplingProcessor, OutputDoesNotDependOnBlockSplits)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> noise(-0.9, 0.9);
    const int frames = 9000;
    std::vector<double> left(frames), right(frames);
    for (int i = 0; i < frames; ++i)
    {
        left[static_cast<size_t>(i)] = noise(rng);
        right[static_cast<size_t>(i)] = noise(rng);
    }
    // The fixed opening lengths add up to 2049, which is where the loop's running total starts.
    // Random lengths are then added until the total reaches the frame count, and only the last one
    // can overshoot.
    std::vector<int> splits = {0, 1, 1023, 1, 1024};
    std::uniform_int_distribution<int> length(0, 1024);
    for (int total = 2049; total < frames; total += splits.back())
        splits.push_back(length(rng));

    for (int mode : {1, 2})
        for (int exponent : {1, 2, 3})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", exponent " << exponent);
            // Both rigs are configured the same way, so the block splits are the only difference
            // between them.
            Rig whole(3), split(3);
            whole.configure(44100.0, mode, exponent);
            split.configure(44100.0, mode, exponent);
            auto wholeLeft = left, wholeRight = right, splitLeft = left, splitRight = right;
            whole.run(wholeLeft, wholeRight, 1024);
            size_t start = 0;
            for (int n : splits)
            {
                // Clamps the overshooting final length to the frames that are left.
                n = std::min(n, static_cast<int>(frames - start));
                double* channels[2] = {splitLeft.data() + start, splitRight.data() + start};
                split.processor->process(channels, n);
                start += static_cast<size_t>(n);
            }
            ASSERT_EQ(start, static_cast<size_t>(frames));
            for (int i = 0; i < frames; ++i)
            {
                ASSERT_NEAR(splitLeft[static_cast<size_t>(i)], wholeLeft[static_cast<size_t>(i)], 1e-12) << i;
                ASSERT_NEAR(splitRight[static_cast<size_t>(i)], wholeRight[static_cast<size_t>(i)], 1e-12) << i;
            }
            // And the signal really went through: a delayed, band-limited copy of the input.
            const int latency = whole.processor->getLatency();
            double error = 0.0, energy = 0.0;
            // Starting at twice the latency skips the start-up transient. The output is compared
            // with the input delayed by exactly the latency.
            for (int i = 2 * latency; i < frames; ++i)
            {
                energy += wholeLeft[static_cast<size_t>(i)] * wholeLeft[static_cast<size_t>(i)];
                const double d = wholeLeft[static_cast<size_t>(i)] - left[static_cast<size_t>(i - latency)];
                error += d * d;
            }
            // Uniform noise on ±0.9 has a variance of 0.81 / 3 = 0.27 per sample, so a floor of
            // 0.05 per sample rules out near-silent output.
            EXPECT_GT(energy, 0.05 * (frames - 2 * latency));
            EXPECT_LT(error, energy); // white noise loses its top octave(s) at most
        }
}

TEST(ResamplingProcessor, FixedPairAtTwoTimesAddsSixtyFourSamples)
{
    Rig rig(0);
    rig.configure(44100.0, 1, 1);
    // A zero-latency child isolates the delay of the fixed x2 filters alone.
    EXPECT_EQ(rig.processor->getLatency(), 64);
    EXPECT_EQ(rig.child->getSampleRate(), 88200.0);
}

TEST(ResamplingProcessor, ChildLatencyIsPaddedToAWholeHostSample)
{
    // Child latency 8 at L = 4 is already a multiple of 4, and is padded by a full 4 all the same:
    // (64 + 8 + 4 + 64) / 4 = 35. With 3: (64 + 3 + 1 + 64) / 4 = 33.
    Rig eight(8);
    eight.configure(44100.0, 1, 2);
    EXPECT_EQ(eight.processor->getLatency(), 35);
    Rig three(3);
    three.configure(44100.0, 1, 2);
    EXPECT_EQ(three.processor->getLatency(), 33);
}

TEST(ResamplingProcessor, ChildSeesChunksOfAtMostOneBlock)
{
    struct Case
    {
        int exponent;
        int hostFrames;
        std::vector<int> expected;
    };
    // The expected lists show the upsampled block split into equal chunks of at most 1024. For
    // example 129 × 8 = 1032 frames arrive as two calls of 516, not as 1024 and 8, and 300 × 2 =
    // 600 frames arrive as one call.
    const Case cases[] = {
        {2, 1000, {1000, 1000, 1000, 1000}},
        {3, 1024, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024}},
        {1, 1023, {1023, 1023}},
        {1, 300, {600}},
        {1, 513, {513, 513}},
        {3, 129, {516, 516}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "x" << (1 << c.exponent) << ", " << c.hostFrames << " frames");
        Rig rig(0);
        rig.configure(48000.0, 2, c.exponent);
        rig.child->recordCalls = true;
        std::vector<double> left(static_cast<size_t>(c.hostFrames), 0.1), right = left;
        rig.run(left, right, c.hostFrames);
        EXPECT_EQ(rig.child->calls, c.expected);
    }
}

TEST(ResamplingProcessor, ExponentZeroRunsTheChildAtTheHostRate)
{
    Rig rig(5);
    rig.configure(44100.0, 2, 0);
    // With exponent 0 the child runs at the host rate, and the only latency left is the child's
    // own.
    EXPECT_EQ(rig.child->getSampleRate(), 44100.0);
    EXPECT_EQ(rig.processor->getLatency(), 5);
    rig.child->recordCalls = true;
    std::vector<double> left(100, 0.0), right(100, 0.0);
    left[0] = 1.0;
    rig.run(left, right, 100);
    EXPECT_EQ(rig.child->calls, std::vector<int>{100});
    // With no filtering the impulse passes the 5-sample delay unchanged, so the value is exactly
    // 1.0.
    EXPECT_EQ(left[5], 1.0);
}

TEST(ResamplingProcessor, ProcessAllocatesNothingForBlocksUpToOneThousandTwentyFourFrames)
{
    for (int mode : {1, 2})
        for (int exponent : {1, 2, 3})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", exponent " << exponent);
            Rig rig(3);
            rig.configure(44100.0, mode, exponent);
            std::vector<double> left(1024, 0.3), right(1024, -0.2);
            // Starts at -1, so the check fails if the count is never read.
            long allocations = -1;
            {
                AllocationGuard guard;
                // The lengths include 0, 1 and the 1024-frame maximum, all processed in place on
                // the same buffers.
                for (int n : {1024, 1, 0, 1000, 64, 1023, 1024})
                {
                    double* channels[2] = {left.data(), right.data()};
                    rig.processor->process(channels, n);
                }
                allocations = guard.getAllocationCount();
            }
            EXPECT_EQ(allocations, 0);
        }
}

TEST(ResamplingProcessor, ChildLatencyChangeWithoutPreparationIsReported)
{
    Rig rig(8);
    rig.configure(44100.0, 1, 2);
    rig.child->latency = 6; // P would now be 2, but the delay line still holds 4
    std::vector<double> left(64, 0.0), right(64, 0.0);
    // The run must stop at the compensation-delay assertion instead of quietly producing
    // misaligned output.
    EXPECT_EQ(errorText([&] { rig.run(left, right, 64); }),
              assertionText("Compensation delay not set up properly in Processor ID 14", "delay[static_cast<size_t>(c)].getSize() == dlsize"));
}

TEST(MultimodeResamplingProcessor, ParametersAndNames)
{
    Rig rig(0);
    auto& p = *rig.processor;
    // Parameter 0 is the factor exponent and parameter 1 is the mode, as their value texts show.
    EXPECT_EQ(p.getParameterProperties(0).name, "P0");
    EXPECT_EQ(p.getParameterProperties(1).name, "P1");
    const auto& factor = p.getParameterProperties(0);
    EXPECT_EQ(factor.maxValue, 3.0);
    EXPECT_EQ(factor.valueToText(factor, 0.0), "1x");
    EXPECT_EQ(factor.valueToText(factor, 3.0), "8x");
    const auto& mode = p.getParameterProperties(1);
    EXPECT_EQ(mode.maxValue, 2.0);
    EXPECT_EQ(mode.valueToText(mode, 0.0), "Off");
    EXPECT_EQ(mode.valueToText(mode, 1.0), "Fixed");
    EXPECT_EQ(mode.valueToText(mode, 2.0), "Adaptive");
    // A value past the mode's maximum has no text.
    EXPECT_EQ(mode.valueToText(mode, 3.0), "");

    rig.configure(44100.0, 2, 1);
    EXPECT_EQ(p.getParameter(plexon::MultimodeResamplingProcessor::Parameter::exponent), 1.0);
    EXPECT_EQ(p.getParameter(plexon::MultimodeResamplingProcessor::Parameter::mode), 2.0);
    EXPECT_EQ(p.getUpsampler()->getName(-1), "F2x Adaptive");
    rig.configure(44100.0, 1, 2);
    EXPECT_EQ(p.getUpsampler()->getName(-1), "F4x Fixed 127tap");
    EXPECT_EQ(p.getDownsampler()->getName(8), "F8x Fixed 127tap");
    EXPECT_TRUE(p.getDownsampler()->isDownsampler());
    EXPECT_FALSE(p.getUpsampler()->isDownsampler());
}

// Switching from the fixed to the adaptive pair hands over the factor; the adaptive filter then
// depends on the rate: at 44.1 kHz the fixed x4 row, at 96 kHz the 51-tap table padded to 28.
TEST(MultimodeResamplingProcessor, AdaptivePairLoadsTheTableForTheRate)
{
    struct Case
    {
        double fs;
        Id table;
        int leadingZeros;
    };
    const Case cases[] = {{44100.0, Id::fixedX4, 1}, {96000.0, Id::x4Taps51, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fs);
        Rig rig(0);
        // Starts in mode 0 with exponent 2, then switches to adaptive without initializing. Both
        // new resamplers must already carry factor 4, and the processor must report that it still
        // needs initialization.
        rig.configure(c.fs, 0, 2);
        rig.processor->setParameterClamped(plexon::MultimodeResamplingProcessor::Parameter::mode, 2);
        auto* up = dynamic_cast<AdaptiveResampler*>(rig.processor->getUpsampler());
        auto* down = dynamic_cast<AdaptiveResampler*>(rig.processor->getDownsampler());
        ASSERT_NE(up, nullptr);
        ASSERT_NE(down, nullptr);
        EXPECT_EQ(up->getFactor(), 4);
        EXPECT_EQ(down->getFactor(), 4);
        EXPECT_TRUE(rig.processor->needsInitialization());
        rig.processor->initializeIfNeeded();

        const auto& taps = ResamplerCoefficients::get(c.table).taps;
        for (WrappedResamplerBase* r : {static_cast<WrappedResamplerBase*>(up), static_cast<WrappedResamplerBase*>(down)})
        {
            const SampleVector& loaded = r->getResampler().getFilter().getImpulseResponse(0);
            // The loaded response is the table with leadingZeros zeros in front of it; for the
            // fixed x4 row that makes 127 + 1 = 128 taps.
            ASSERT_EQ(loaded.getSize(), static_cast<int>(taps.size()) + c.leadingZeros);
            for (int i = 0; i < c.leadingZeros; ++i)
                EXPECT_EQ(loaded.at(i), 0.0);
            for (size_t i = 0; i < taps.size(); ++i)
                EXPECT_EQ(loaded.at(c.leadingZeros + static_cast<int>(i)), taps[i]);
            // Both resamplers must report a latency that is a whole multiple of the factor 4.
            EXPECT_EQ(r->getLatency() % 4, 0);
        }
    }
}

TEST(ResamplingProcessor, AtRestOnlyBeforeSignalOrAfterPreparation)
{
    Rig rig(3);
    rig.configure(48000.0, 2, 1);
    // Freshly configured, so no signal has entered yet.
    EXPECT_TRUE(rig.processor->isAtRest());
    std::vector<double> left(256, 0.5), right(256, 0.5);
    rig.run(left, right, 256);
    EXPECT_FALSE(rig.processor->isAtRest());
    // Reinitializing clears the filter history and the child's delay lines, so the processor is at
    // rest again.
    rig.processor->reinitialize();
    EXPECT_TRUE(rig.processor->isAtRest());
}
