/*
 * Tests a polyphase upsampler and downsampler against their definitions: the upsampler against
 * zero-stuffing followed by a direct FIR, and against sums scattered tap by tap, bit for bit with
 * the half-band shortcut, silence, infinities and NaN. Both are also checked for output lengths,
 * latency, bypass at factor one, the downsampler's phase-zero decimation and its reset, and a sine
 * round trip through FixedResampler wrappers. The input is split into calls of varied length, so
 * the state carried from one call to the next is checked as well.
 */
#include "FixedResampler.h"
#include "PolyPhaseDownsampler.h"
#include "PolyPhaseUpsampler.h"
#include "ResamplerCoefficients.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using namespace plexon;
using Id = ResamplerCoefficients::TableId;

namespace
{

// Interpolation the long way: zero-stuff by L (each sample scaled by L), then a plain FIR.
std::vector<double> zeroStuffAndFilter(const std::vector<double>& x, int factor, const std::vector<double>& h)
{
    // Zero-stuffing lowers the average level by the factor, and the scaling restores the passband
    // gain.
    std::vector<double> stuffed(x.size() * static_cast<size_t>(factor), 0.0);
    for (size_t k = 0; k < x.size(); ++k)
        stuffed[k * static_cast<size_t>(factor)] = factor * x[k];
    std::vector<double> y(stuffed.size(), 0.0);
    // A causal FIR: t <= n keeps reads from going before the first sample, and the output is as
    // long as the stuffed signal.
    for (size_t n = 0; n < y.size(); ++n)
        for (size_t t = 0; t < h.size() && t <= n; ++t)
            y[n] += h[t] * stuffed[n - t];
    return y;
}

// The loaded response: leading zeros followed by the taps.
std::vector<double> padded(const std::vector<double>& taps, int leadingZeros)
{
    // Each leading zero delays the response by one sample at the high rate.
    std::vector<double> h(static_cast<size_t>(leadingZeros), 0.0);
    h.insert(h.end(), taps.begin(), taps.end());
    return h;
}

// Symmetric 7-tap half-band: zeros at even non-zero distances from the centre (index 3).
const std::vector<double> halfBand7 = {-0.03125, 0.0, 0.28125, 0.5, 0.28125, 0.0, -0.03125};

// The tolerance for the downsampler's comparison with the direct sum.
constexpr double fftRounding = 1e-12;

} // namespace

TEST(PolyPhaseUpsampler, MatchesZeroStuffingAndDirectFirForAnyCallLengths)
{
    struct Case
    {
        const char* name;
        std::vector<double> taps;
        int latency;
        int leadingZeros;
        int factor;
    };
    const Case cases[] = {
        {"fixed x2, long carry", ResamplerCoefficients::get(Id::fixedX2).taps, 63, 1, 2},
        {"true-peak x4", ResamplerCoefficients::get(Id::truePeakBelow88k2).taps, 47, 1, 4},
        {"fixed x8", ResamplerCoefficients::get(Id::fixedX8).taps, 63, 1, 8},
        {"half-band shortcut", halfBand7, 3, 0, 2},
        {"half-band with a leading zero", ResamplerCoefficients::get(Id::halfBand23).taps, 11, 1, 2},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        PolyPhaseUpsampler up(2);
        up.setFactor(tc.factor);
        // Taps, their count, the latency of the taps alone and the number of leading zeros.
        up.loadFilter(tc.taps.data(), static_cast<int>(tc.taps.size()), tc.latency, tc.leadingZeros);
        up.prepareResampler();
        const auto h = padded(tc.taps, tc.leadingZeros);
        // The reported latency includes the leading zeros: 63 + 1 = 64 for fixed x2, 47 + 1 = 48
        // for true-peak x4.
        EXPECT_EQ(up.getLatency(), tc.latency + tc.leadingZeros);

        const int frames = 3000;
        std::vector<double> left = makeNoise(1, frames);
        std::vector<double> right = makeNoise(2, frames);
        const auto wantLeft = zeroStuffAndFilter(left, tc.factor, h);
        const auto wantRight = zeroStuffAndFilter(right, tc.factor, h);

        // Lengths shorter than the carry (T - 1 output samples) are the risky ones.
        std::mt19937 rng(7);
        // Even calls take 0 to 40 samples and odd calls up to 1024, so many calls are shorter than
        // the carry.
        std::uniform_int_distribution<int> shortLength(0, 40);
        std::uniform_int_distribution<int> longLength(0, 1024);
        std::vector<double> gotLeft, gotRight;
        // Sized for the longest call; each call is checked to fit below.
        std::vector<double> outLeft(static_cast<size_t>(up.getOutputLength(1024, -1)));
        std::vector<double> outRight(outLeft.size());
        for (int start = 0, call = 0; start < frames; ++call)
        {
            const int n = std::min(call % 2 == 0 ? shortLength(rng) : longLength(rng), frames - start);
            double* in[2] = {left.data() + start, right.data() + start};
            double* out[2] = {outLeft.data(), outRight.data()};
            ASSERT_LE(up.getOutputLength(n, -1), static_cast<int>(outLeft.size()));
            up.resample(in, out, n);
            // Only the n * factor outputs of a call are kept: 40 inputs at x4 give 160.
            gotLeft.insert(gotLeft.end(), outLeft.begin(), outLeft.begin() + n * tc.factor);
            gotRight.insert(gotRight.end(), outRight.begin(), outRight.begin() + n * tc.factor);
            start += n;
        }
        // Frames times factor in total, the same length as the reference.
        ASSERT_EQ(gotLeft.size(), wantLeft.size());
        for (size_t i = 0; i < wantLeft.size(); ++i)
        {
            ASSERT_NEAR(gotLeft[i], wantLeft[i], 1e-12) << "left, output " << i;
            ASSERT_NEAR(gotRight[i], wantRight[i], 1e-12) << "right, output " << i;
        }
    }
}

// The class comment's arithmetic taken literally: every input sample, scaled by L, is scattered
// through the taps (t from the first after the leading zeros; with the half-band flag the even
// ones and then the centre once more), so each output is the sum of its terms in the order of the
// inputs, starting from 0. The upsampler must give exactly these doubles, however the input is
// split into calls, also where a sum passes through zero, and with infinities and NaN in the input.
TEST(PolyPhaseUpsampler, EqualsTheScatteredSumsBitForBit)
{
    struct Case
    {
        const char* name;
        std::vector<double> taps;
        int latency;
        int leadingZeros;
        int factor;
    };
    const Case cases[] = {
        {"true-peak x4 below 88.2 kHz", ResamplerCoefficients::get(Id::truePeakBelow88k2).taps, 47, 1, 4},
        {"true-peak x4 from 88.2 kHz", ResamplerCoefficients::get(Id::truePeakFrom88k2).taps, 17, 3, 4},
        {"adaptive half-band x2, 115 taps", ResamplerCoefficients::get(Id::halfBand115).taps, 57, 1, 2},
        {"fixed x8", ResamplerCoefficients::get(Id::fixedX8).taps, 63, 1, 8},
        {"half-band shortcut", halfBand7, 3, 0, 2},
        {"half-band flag with an even centre (added twice)", {0.25, 0.0, 0.5, 0.0, 0.25}, 2, 0, 2},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        PolyPhaseUpsampler up(2);
        up.setFactor(tc.factor);
        up.loadFilter(tc.taps.data(), static_cast<int>(tc.taps.size()), tc.latency, tc.leadingZeros);
        up.prepareResampler();
        const auto h = padded(tc.taps, tc.leadingZeros);
        // Leading zeros are part of the length used for the centre and for the scatter.
        const int length = static_cast<int>(h.size());
        // 3 for halfBand7 and 2 for the five-tap case.
        const int centre = (length - 1) / 2;
        const int L = tc.factor;

        const int frames = 4000;
        std::vector<double> input[2] = {makeNoise(5, frames), makeNoise(6, frames)};
        // Silence makes the sums cancel to exactly zero, which a different summing order could
        // turn into -0.0 or a tiny residue.
        for (int n = 700; n < 760; ++n) // a stretch of silence: sums fall to exactly 0 and back
            input[0][static_cast<size_t>(n)] = input[1][static_cast<size_t>(n)] = 0.0;
        // An infinity on the left and a NaN on the right, which then spread through every output
        // their taps reach.
        input[0][3000] = std::numeric_limits<double>::infinity();
        input[1][3500] = std::numeric_limits<double>::quiet_NaN();

        std::vector<double> want[2];
        for (int c = 0; c < 2; ++c)
        {
            want[c].assign(static_cast<size_t>(frames * L), 0.0);
            for (int k = 0; k < frames; ++k)
            {
                const double x = L * input[c][static_cast<size_t>(k)];
                // Terms that would land past the last output are dropped.
                for (int t = 0; t < length && k * L + t < frames * L; ++t)
                {
                    double& y = want[c][static_cast<size_t>(k * L + t)];
                    // With the half-band flag only even distances are added, then the centre once
                    // more below; for the five-tap case the centre 2 is even, so it is added
                    // twice.
                    if (up.isHalfBand() ? t % 2 == 0 : t >= tc.leadingZeros)
                        y += h[static_cast<size_t>(t)] * x;
                    if (up.isHalfBand() && t == centre)
                        y += h[static_cast<size_t>(t)] * x;
                }
            }
        }

        // Calls shorter than the carry, longer than the fast path takes, and everything between.
        const int lengths[] = {0, 1, 5, 1024, 17, 1500, 3, 1023, 64, 2, 511};
        std::vector<double> got[2], out[2];
        for (auto& o : out)
            o.resize(static_cast<size_t>(up.getOutputLength(1500, -1)));
        for (int start = 0, call = 0; start < frames; ++call)
        {
            const int n = std::min(lengths[call % std::size(lengths)], frames - start);
            double* in[2] = {input[0].data() + start, input[1].data() + start};
            double* o[2] = {out[0].data(), out[1].data()};
            up.resample(in, o, n);
            for (int c = 0; c < 2; ++c)
                got[c].insert(got[c].end(), out[c].begin(), out[c].begin() + n * L);
            start += n;
        }
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < want[c].size(); ++i)
            {
                // A NaN matches any NaN; every other value must match in all its bits.
                const bool same = std::isnan(want[c][i]) ? std::isnan(got[c][i])
                                                         : std::memcmp(&got[c][i], &want[c][i], sizeof(double)) == 0;
                ASSERT_TRUE(same) << "channel " << c << ", output " << i << ": " << got[c][i] << " instead of "
                                  << want[c][i];
            }
    }
}

TEST(PolyPhaseUpsampler, HalfBandFlagNeedsAnOddCentredResponse)
{
    PolyPhaseUpsampler up(1);
    // Seven symmetric taps, no leading zero and a zero at each odd distance from the centre:
    // flagged.
    up.loadFilter(halfBand7.data(), 7, 3, 0);
    EXPECT_TRUE(up.isHalfBand());
    // One leading zero moves the centre off the middle, so the flag is cleared.
    up.loadFilter(halfBand7.data(), 7, 3, 1);
    EXPECT_FALSE(up.isHalfBand());
    const std::vector<double> notHalfBand = {0.1, 0.2, 0.4, 0.2, 0.1};
    // Non-zero taps next to the centre rule out the half-band shortcut.
    up.loadFilter(notHalfBand.data(), 5, 2, 0);
    EXPECT_FALSE(up.isHalfBand());
}

TEST(PolyPhaseResampler, OutputLengthsAndFactorOneBypass)
{
    const auto& tp = ResamplerCoefficients::get(Id::truePeakBelow88k2).taps;
    PolyPhaseUpsampler up(1);
    PolyPhaseDownsampler down(1);
    up.loadFilter(tp.data(), 95, 47, 1);
    down.loadFilter(tp.data(), 95, 47, 1);
    up.setFactor(2);
    down.setFactor(2);
    // 9 inputs at x2 give 18 outputs, plus 95 for the taps; passing 4 sizes the result as 36 + 95.
    EXPECT_EQ(up.getOutputLength(9, -1), 18 + 95);
    EXPECT_EQ(up.getOutputLength(9, 4), 36 + 95);
    // 9 inputs at /2 give 5 outputs, rounding up; 8 inputs with 4 passed give 2.
    EXPECT_EQ(down.getOutputLength(9, -1), 5);
    EXPECT_EQ(down.getOutputLength(8, 4), 2);
    // Latency 47 plus one leading zero.
    EXPECT_EQ(up.getLatency(), 48);
    EXPECT_EQ(down.getLatency(), 48);

    // At factor one both report no latency, and resample writes nothing and leaves its input
    // unchanged.
    up.setFactor(1);
    down.setFactor(1);
    EXPECT_EQ(up.getLatency(), 0);
    EXPECT_EQ(down.getLatency(), 0);
    std::vector<double> in = {1.0, 2.0, 3.0, 4.0};
    std::vector<double> out(200, 7.0);
    double* i[1] = {in.data()};
    double* o[1] = {out.data()};
    up.resample(i, o, 4);
    down.resample(i, o, 4);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](double v) { return v == 7.0; }));
    EXPECT_EQ(in, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
    EXPECT_TRUE(up.isAtRest());
}

TEST(PolyPhaseDownsampler, KeepsPhaseZeroOfTheFilteredBlock)
{
    const std::vector<double> h = {0.25, 0.5, 0.25, 0.125};
    PolyPhaseDownsampler down(2);
    // Four taps, latency 1 and no leading zeros.
    down.loadFilter(h.data(), 4, 1, 0);
    down.setFactor(2);
    std::vector<double> left = makeNoise(3, 16), right = makeNoise(4, 16);
    const auto inLeft = left, inRight = right;
    std::vector<double> outLeft(8), outRight(8);
    // Two calls of 8 inputs, 4 outputs each, so the second call relies on the first call's carry.
    for (int block = 0; block < 2; ++block)
    {
        double* in[2] = {left.data() + 8 * block, right.data() + 8 * block};
        double* out[2] = {outLeft.data() + 4 * block, outRight.data() + 4 * block};
        down.resample(in, out, 8);
    }
    for (int k = 0; k < 8; ++k)
    {
        double wantLeft = 0.0, wantRight = 0.0;
        // Output k is the full filter output at input index 2k; t <= 2k drops taps before the
        // first sample, so k = 0 gives h[0] * x[0].
        for (int t = 0; t < 4 && t <= 2 * k; ++t)
        {
            wantLeft += h[static_cast<size_t>(t)] * inLeft[static_cast<size_t>(2 * k - t)];
            wantRight += h[static_cast<size_t>(t)] * inRight[static_cast<size_t>(2 * k - t)];
        }
        EXPECT_NEAR(outLeft[static_cast<size_t>(k)], wantLeft, fftRounding) << k;
        EXPECT_NEAR(outRight[static_cast<size_t>(k)], wantRight, fftRounding) << k;
    }
    // The filter still holds history until prepareResampler clears it.
    EXPECT_FALSE(down.isAtRest());
    down.prepareResampler();
    EXPECT_TRUE(down.isAtRest());
}

// Up and down again with the fixed filters: the 1 kHz sine comes back delayed by exactly
// (U + D) / L host samples, scaled by the filters' gain |H(1 kHz)|^2 computed from the tables.
TEST(PolyPhaseResampler, RoundTripReturnsTheSineDelayedByTheReportedLatency)
{
    const double fs = 44100.0;
    const double hz = 1000.0;
    const double phase = 0.3;
    for (int factor : {2, 4, 8})
    {
        SCOPED_TRACE(factor);
        FixedResampler up(std::make_unique<PolyPhaseUpsampler>(1));
        FixedResampler down(std::make_unique<PolyPhaseDownsampler>(1));
        up.setFactor(factor);
        down.setFactor(factor);
        const int totalLatency = up.getLatency() + down.getLatency();
        // The latency of up plus down, in high-rate samples, must be a whole number of host
        // samples.
        ASSERT_EQ(totalLatency % factor, 0);
        const int latency = totalLatency / factor;

        const auto& taps = up.getResampler().getFilter().getImpulseResponse(0);
        // |H|^2 at 1 kHz from the upsampler's taps, evaluated at hz / (factor * fs) cycles per
        // high-rate sample.
        double gain = 0.0;
        {
            double re = 0.0, im = 0.0;
            for (int t = 0; t < taps.getSize(); ++t)
            {
                re += taps.at(t) * std::cos(2.0 * std::numbers::pi * hz / (factor * fs) * t);
                im += taps.at(t) * std::sin(2.0 * std::numbers::pi * hz / (factor * fs) * t);
            }
            gain = re * re + im * im;
        }

        const int frames = 8192;
        const int block = 512;
        std::vector<double> signal(frames);
        for (int n = 0; n < frames; ++n)
            signal[static_cast<size_t>(n)] = std::sin(2.0 * std::numbers::pi * hz * n / fs + phase);
        std::vector<double> output(frames);
        // The high-rate buffer is sized for one block of 512 input frames.
        std::vector<double> high(static_cast<size_t>(up.getOutputLength(block, -1)));
        for (int start = 0; start < frames; start += block)
        {
            double* in[1] = {signal.data() + start};
            double* work[1] = {high.data()};
            double* out[1] = {output.data() + start};
            up.resample(in, work, block);
            // The downsampler reads all block * factor high-rate samples the upsampler wrote.
            down.resample(work, out, block * factor);
        }
        double worst = 0.0;
        // The first 2 * latency + 200 frames are skipped while the filters fill.
        for (int n = 2 * latency + 200; n < frames; ++n)
        {
            const double want = gain * std::sin(2.0 * std::numbers::pi * hz * (n - latency) / fs + phase);
            worst = std::max(worst, std::abs(output[static_cast<size_t>(n)] - want));
        }
        // The worst error must stay below -80 dB, that is 1e-4 of full scale.
        EXPECT_LT(20.0 * std::log10(worst), -80.0);
    }
}
