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

// Call lengths that cross block boundaries in every way: empty and single-sample calls, calls of
// exactly one block, calls spanning several blocks, and random ones.
std::vector<int> callLengths(std::mt19937& rng, int total)
{
    const int pattern[] = {0, 1, 1023, 1, 1024, 0, 1025, 3000, 1, 1};
    std::uniform_int_distribution<int> random(0, 1500);
    std::vector<int> lengths;
    int sum = 0;
    for (int i = 0; sum < total; ++i)
    {
        int n = i < 10 ? pattern[i] : (i % 7 == 0 ? 0 : random(rng));
        n = std::min(n, total - sum);
        lengths.push_back(n);
        sum += n;
    }
    return lengths;
}

// Largest deviation from the reference relative to the reference's peak: the error of FFT
// convolution scales with the signal, not with each sample (a sample near zero has no relative
// accuracy of its own).
double relativeError(const std::vector<double>& got, const std::vector<double>& want)
{
    double peak = 0.0, error = 0.0;
    for (size_t i = 0; i < want.size(); ++i)
    {
        peak = std::max(peak, std::abs(want[i]));
        error = std::max(error, std::abs(got[i] - want[i]));
    }
    return error / peak;
}

constexpr double convolutionTolerance = 1e-12;

class ConvolverLengths : public ::testing::TestWithParam<int>
{
};

TEST_P(ConvolverLengths, MatchesDirectConvolutionForAnyCallLengths)
{
    const int taps = GetParam();
    std::mt19937 rng(1234 + static_cast<unsigned>(taps));
    const auto response = randomSignal(rng, taps);
    // At least a few blocks beyond the response, so every partition meets full and partial blocks.
    const int total = taps + 5 * QVLibrary::PartitionedConvolver::blockSize + 517;
    const auto input = randomSignal(rng, total);
    const auto expected = directConvolution(input, response);

    QVLibrary::PartitionedConvolver convolver;
    convolver.init(response.data(), taps);
    EXPECT_EQ(convolver.getNumPartitions(), (taps + 1023) / 1024);

    // In place, as the processor uses it.
    std::vector<double> output = input;
    int position = 0;
    for (int n : callLengths(rng, total))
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

INSTANTIATE_TEST_SUITE_P(Taps, ConvolverLengths, ::testing::Values(1, 1023, 1024, 1025, 32768));

TEST(PartitionedConvolver, EmptyResponseOutputsZeros)
{
    QVLibrary::PartitionedConvolver convolver;
    convolver.init(nullptr, 0);
    std::vector<double> x(100, 0.5);
    convolver.process(x.data(), x.data(), 100);
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; }));
}

} // namespace
