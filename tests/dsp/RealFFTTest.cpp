#include "RealFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{

// Direct evaluation of X[k] = sum x[i] e^(-2 pi j i k / n), in long double.
void naiveDft(const std::vector<double>& x, std::vector<double>& re, std::vector<double>& im)
{
    const size_t n = x.size();
    re.assign(n / 2 + 1, 0.0);
    im.assign(n / 2 + 1, 0.0);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        long double sr = 0.0L, si = 0.0L;
        for (size_t i = 0; i < n; ++i)
        {
            const long double w = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>((i * k) % n) / n;
            sr += x[i] * std::cos(w);
            si += x[i] * std::sin(w);
        }
        re[k] = static_cast<double>(sr);
        im[k] = static_cast<double>(si);
    }
}

// Sizes: the convolver's, an odd one, and an even non-power of two; `offset` shifts the caller's
// arrays off FFTW's alignment so the staging path runs too.
struct FftCase
{
    int size;
    int offset;
};

class RealFFTCases : public ::testing::TestWithParam<FftCase>
{
};

TEST_P(RealFFTCases, ForwardIsTheUnnormalisedDftAndInverseUndoesIt)
{
    const auto [n, offset] = GetParam();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> signal(static_cast<size_t>(n));
    for (auto& v : signal)
        v = dist(rng);

    plexon::RealFFT fft(n, plexon::RealFFT::Planning::estimate);
    ASSERT_EQ(fft.getNumBins(), n / 2 + 1);
    std::vector<double> input(static_cast<size_t>(n + offset)), re(static_cast<size_t>(n + offset)),
        im(static_cast<size_t>(n + offset)), back(static_cast<size_t>(n + offset));
    std::copy(signal.begin(), signal.end(), input.begin() + offset);
    fft.forward(input.data() + offset, re.data() + offset, im.data() + offset);

    std::vector<double> refRe, refIm;
    naiveDft(signal, refRe, refIm);
    const double tolerance = 1e-12 * n; // rounding grows at most with the size for unit-range input
    for (int k = 0; k <= n / 2; ++k)
    {
        EXPECT_NEAR(re[static_cast<size_t>(k + offset)], refRe[static_cast<size_t>(k)], tolerance) << "bin " << k;
        EXPECT_NEAR(im[static_cast<size_t>(k + offset)], refIm[static_cast<size_t>(k)], tolerance) << "bin " << k;
    }
    // The input stays as it was.
    EXPECT_TRUE(std::equal(signal.begin(), signal.end(), input.begin() + offset));

    fft.inverse(re.data() + offset, im.data() + offset, back.data() + offset);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(back[static_cast<size_t>(i + offset)], signal[static_cast<size_t>(i)], 1e-14) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RealFFTCases,
                         ::testing::Values(FftCase {2048, 0}, FftCase {2048, 1}, FftCase {15, 0}, FftCase {12, 1},
                                           FftCase {1, 0}));

} // namespace
