#include "PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

// y[n] = sum h[k] x[n - k], the plain definition.
std::vector<double> directConvolution(const std::vector<double>& x, const std::vector<double>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
    {
        const size_t taps = std::min(h.size(), n + 1);
        double sum = 0.0;
        for (size_t k = 0; k < taps; ++k)
            sum += h[k] * x[n - k];
        y[n] = sum;
    }
    return y;
}

std::vector<double> randomSignal(std::mt19937& rng, int length)
{
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(length));
    for (auto& s : v)
        s = dist(rng);
    return v;
}

// The call lengths of one run: a fixed length, or (0) a mix that crosses the block boundaries of
// every stage in every way: empty and single-sample calls, calls of exactly one block and calls
// spanning several, then random ones.
std::vector<int> callLengths(std::mt19937& rng, int total, int fixed)
{
    const int pattern[] = {0, 1, 127, 1, 128, 255, 1023, 1, 1024, 0, 1025, 3000, 1, 1};
    std::uniform_int_distribution<int> random(0, 1500);
    std::vector<int> lengths;
    int sum = 0;
    for (int i = 0; sum < total; ++i)
    {
        int n = fixed > 0 ? fixed : i < 14 ? pattern[i] : (i % 7 == 0 ? 0 : random(rng));
        n = std::min(n, total - sum);
        lengths.push_back(n);
        sum += n;
    }
    return lengths;
}

// Largest deviation from the reference relative to the reference's peak: the error of FFT
// convolution scales with the signal, not with each sample (a sample near zero has no relative
// accuracy of its own).
double peakOf(const std::vector<double>& v)
{
    double peak = 0.0;
    for (double s : v)
        peak = std::max(peak, std::abs(s));
    return peak;
}

// scale: the peak the error is relative to, the reference's own when 0.
double relativeError(const std::vector<double>& got, const std::vector<double>& want, double scale = 0.0)
{
    double error = 0.0;
    for (size_t i = 0; i < want.size(); ++i)
        error = std::max(error, std::abs(got[i] - want[i]));
    return error / (scale > 0.0 ? scale : peakOf(want));
}

// The convolution of x with h as a convolver of the given latency outputs it: delayed, cut to x's
// length.
std::vector<double> expectedOutput(const std::vector<double>& x, const std::vector<double>& h, int latency)
{
    auto y = directConvolution(x, h);
    y.insert(y.begin(), static_cast<size_t>(latency), 0.0);
    y.resize(x.size());
    return y;
}

constexpr double convolutionTolerance = 1e-12;

struct ConvolverCase
{
    int taps;
    int latencyAllowed; // below headBlockSize: the realisation without latency
    int callLength;     // 0: mixed and random lengths
};

class ConvolverCases : public ::testing::TestWithParam<ConvolverCase>
{
};

TEST_P(ConvolverCases, MatchesDirectConvolutionForAnyCallLengths)
{
    using plexon::PartitionedConvolver;
    const auto [taps, latencyAllowed, callLength] = GetParam();
    std::mt19937 rng(1234 + static_cast<unsigned>(taps + callLength));
    const auto response = randomSignal(rng, taps);
    PartitionedConvolver convolver;
    convolver.init(response.data(), taps, latencyAllowed);
    const int latency = convolver.getLatency();
    // Delayed whenever the latency allowed holds a block, never by more than allowed: by a batch of
    // as many blocks as that holds, up to the largest batch.
    const bool delayed = taps > PartitionedConvolver::directMaxLength && latencyAllowed >= PartitionedConvolver::headBlockSize;
    if (delayed)
    {
        const int block = PartitionedConvolver::delayedBlockSize(taps, latencyAllowed, 1);
        EXPECT_GE(block, PartitionedConvolver::headBlockSize);
        EXPECT_LE(block, PartitionedConvolver::tailBlockSize);
        EXPECT_EQ(block & (block - 1), 0) << block;
        EXPECT_LE(latency, latencyAllowed);
        ASSERT_EQ(latency % block, 0) << latency;
        const int batch = latency / block;
        EXPECT_GE(batch, 1);
        EXPECT_LE(batch, PartitionedConvolver::maxBatchBlocks);
        if (batch < PartitionedConvolver::maxBatchBlocks)
        {
            EXPECT_LT(latencyAllowed - latency, block) << "a further block would fit";
        }
    }
    else
    {
        EXPECT_EQ(latency, 0);
    }

    // At least a few tail blocks beyond the response and two batches beyond the latency, so every
    // partition of every stage meets full and partial blocks, and a batch the one before it.
    const int total = taps + 2 * latency + 5 * PartitionedConvolver::tailBlockSize + 517;
    const auto input = randomSignal(rng, total);
    const auto expected = expectedOutput(input, response, latency);

    // In place, as the processor uses it.
    std::vector<double> output = input;
    int position = 0;
    for (int n : callLengths(rng, total, callLength))
    {
        convolver.process(output.data() + position, output.data() + position, n);
        position += n;
    }
    ASSERT_EQ(position, total);
    EXPECT_LT(relativeError(output, expected), convolutionTolerance);

    // reset forgets the history: a second pass, in one call, gives the same result.
    convolver.reset();
    std::vector<double> separate(static_cast<size_t>(total));
    convolver.process(input.data(), separate.data(), total);
    EXPECT_LT(relativeError(separate, expected), convolutionTolerance);
}

TEST_P(ConvolverCases, TwoChannelsSharingTheResponseMatchDirectConvolutionEach)
{
    // Packed into one complex signal, each channel must come out as its own convolution, with no
    // trace of the other: different inputs, one of them much louder, show any leak. The channels
    // share the transforms' rounding, so the error is relative to the louder one's peak.
    using plexon::PartitionedConvolver;
    const auto [taps, latencyAllowed, callLength] = GetParam();
    std::mt19937 rng(4321 + static_cast<unsigned>(taps + callLength));
    const auto response = randomSignal(rng, taps);
    PartitionedConvolver convolver;
    convolver.init(response.data(), taps, latencyAllowed, 2);
    ASSERT_EQ(convolver.getNumChannels(), 2);
    const int latency = convolver.getLatency();

    const int total = taps + 2 * latency + 5 * PartitionedConvolver::tailBlockSize + 517;
    const auto left = randomSignal(rng, total);
    auto right = randomSignal(rng, total);
    for (auto& s : right)
        s *= 1000.0;
    const std::vector<double> expected[2] = {expectedOutput(left, response, latency),
                                             expectedOutput(right, response, latency)};

    std::vector<double> output[2] = {left, right};
    int position = 0;
    for (int n : callLengths(rng, total, callLength))
    {
        double* channels[2] = {output[0].data() + position, output[1].data() + position};
        convolver.process(channels, channels, n);
        position += n;
    }
    ASSERT_EQ(position, total);
    const double pairPeak = std::max(peakOf(expected[0]), peakOf(expected[1]));
    for (int c = 0; c < 2; ++c)
        EXPECT_LT(relativeError(output[c], expected[c], pairPeak), convolutionTolerance) << "channel " << c;
}

// Response lengths at and around the direct limit (64), the partition sizes (128, 1024) and a long
// one, each without latency and with latency allowed below, within and above the delayed
// realisation's block sizes (above: batches of a few blocks, and of the most); call lengths from
// single samples to whole tail blocks, for a directly convolved response and a partitioned one,
// delayed by one block and by a full batch.
std::vector<ConvolverCase> convolverCases()
{
    std::vector<ConvolverCase> cases;
    for (int latencyAllowed : {0, 127, 300, 1023, 5000, 9000})
        for (int taps : {1, 2, 17, 64, 65, 127, 128, 129, 1023, 1024, 1025, 2049, 4849, 32768})
            cases.push_back({taps, latencyAllowed, 0});
    for (int latencyAllowed : {0, 1024, 9000})
        for (int callLength : {1, 7, 64, 1000, 1024})
            for (int taps : {55, 4849})
                cases.push_back({taps, latencyAllowed, callLength});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConvolverCases, ::testing::ValuesIn(convolverCases()));

TEST(PartitionedConvolver, EmptyResponseOutputsZeros)
{
    plexon::PartitionedConvolver convolver;
    convolver.init(nullptr, 0);
    std::vector<double> x(100, 0.5);
    convolver.process(x.data(), x.data(), 100);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; }));
}

} // namespace
