#include "AllocationGuard.h"
#include "ConvolutionProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

std::vector<double> directConvolution(const std::vector<double>& x, const std::vector<double>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += h[k] * x[n - k];
    return y;
}

// Runs a stereo buffer through the processor in calls of at most `block` frames.
void run(plexon::ConvolutionProcessor& p, StereoBuffer& buffer, int block)
{
    for (int start = 0; start < buffer.frames(); start += block)
    {
        double* channels[2] = {buffer[0].data() + start, buffer[1].data() + start};
        p.process(channels, std::min(block, buffer.frames() - start));
    }
}

void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tolerance)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tolerance) << "sample " << i;
}

constexpr double fftRounding = 1e-13; // FFT convolution of unit-range signals with short responses

struct LoadCase
{
    const char* name;
    std::vector<double> coefficients;
    int latency;
    int leadingZeros;
    int expectedLatency;
    std::vector<double> effectiveResponse; // what the channel must be convolved with
};

TEST(ConvolutionProcessor, LoadedResponseAndLatencyTable)
{
    const LoadCase cases[] = {
        {"unit impulse", {1.0}, 0, 0, 0, {1.0}},
        {"leading zeros delay and add latency", {1.0}, 0, 2, 2, {0.0, 0.0, 1.0}},
        {"given latency adds to leading zeros", {0.5, -0.25}, 3, 1, 4, {0.0, 0.5, -0.25}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        plexon::ConvolutionProcessor p(2, 0, 0);
        p.setSampleRate(48000.0);
        p.loadImpulseResponse(c.coefficients.data(), static_cast<int>(c.coefficients.size()), c.latency,
                              c.leadingZeros, -1);
        EXPECT_EQ(p.getLatency(), c.expectedLatency);

        StereoBuffer buffer(3000);
        buffer[0] = makeNoise(1, 3000);
        buffer[1] = makeNoise(2, 3000);
        const auto want0 = directConvolution(buffer[0], c.effectiveResponse);
        const auto want1 = directConvolution(buffer[1], c.effectiveResponse);
        run(p, buffer, 700);
        expectNear(buffer[0], want0, fftRounding);
        expectNear(buffer[1], want1, fftRounding);
    }
}

TEST(ConvolutionProcessor, EachChannelUsesItsOwnResponse)
{
    plexon::ConvolutionProcessor p(2, 0, 0);
    p.setSampleRate(44100.0);
    const auto left = makeNoise(3, 1500);
    const auto right = makeNoise(4, 40);
    p.loadImpulseResponse(left.data(), 1500, 0, 0, 0);
    p.loadImpulseResponse(right.data(), 40, 0, 0, 1);

    StereoBuffer buffer(5000);
    buffer[0] = makeNoise(5, 5000);
    buffer[1] = makeNoise(6, 5000);
    const auto want0 = directConvolution(buffer[0], left);
    const auto want1 = directConvolution(buffer[1], right);
    run(p, buffer, 1024);
    expectNear(buffer[0], want0, 1e-12);
    expectNear(buffer[1], want1, 1e-12);
}

TEST(ConvolutionProcessor, ChannelsSharingAResponseStaySeparateAndPartWhenOneChanges)
{
    // Equal responses run the two channels through one convolver; loading another response into
    // one channel must give each its own again.
    plexon::ConvolutionProcessor p(2, 0, 0);
    p.setSampleRate(44100.0);
    const auto shared = makeNoise(7, 1500);
    const auto other = makeNoise(8, 300);
    p.loadImpulseResponse(shared.data(), 1500, 0, 0, 0);
    p.loadImpulseResponse(shared.data(), 1500, 0, 0, 1);
    for (const auto* right : {&shared, &other})
    {
        SCOPED_TRACE(right == &shared ? "shared" : "different");
        if (right == &other)
            p.loadImpulseResponse(other.data(), 300, 0, 0, 1);
        StereoBuffer buffer(5000);
        buffer[0] = makeNoise(9, 5000);
        buffer[1] = makeNoise(10, 5000);
        for (auto& s : buffer[1])
            s *= 100.0;
        const auto want0 = directConvolution(buffer[0], shared);
        const auto want1 = directConvolution(buffer[1], *right);
        run(p, buffer, 333);
        // Paired channels share the transforms' rounding: both errors scale with the louder one
        // (outputs near 1000 here), where any leak between them would be of its size.
        expectNear(buffer[0], want0, 1e-10);
        expectNear(buffer[1], want1, 1e-10);
    }
}

TEST(ConvolutionProcessor, ChannelWithoutResponsePassesThrough)
{
    plexon::ConvolutionProcessor p(2, 0, 0);
    p.setSampleRate(44100.0);
    const double half = 0.5;
    p.loadImpulseResponse(&half, 1, 0, 0, 1);

    StereoBuffer buffer(100);
    buffer[0] = makeNoise(7, 100);
    buffer[1] = makeNoise(8, 100);
    const auto dry0 = buffer[0];
    const auto dry1 = buffer[1];
    run(p, buffer, 100);
    EXPECT_EQ(buffer[0], dry0);
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR(buffer[1][static_cast<size_t>(i)], 0.5 * dry1[static_cast<size_t>(i)], fftRounding);
}

TEST(ConvolutionProcessor, TrimTailDropsOnlyTrailingTapsBelowTheSinglePrecisionThreshold)
{
    const auto body = makeNoise(9, 300);
    auto withTail = body;
    withTail.insert(withTail.end(), 500, 1e-9);

    StereoBuffer input(4000);
    input[0] = makeNoise(10, 4000);
    input[1] = makeNoise(11, 4000);

    auto render = [&](const std::vector<double>& response, bool trim) {
        plexon::ConvolutionProcessor p(2, 0, 0);
        p.setTrimTail(trim);
        p.setSampleRate(44100.0);
        p.loadImpulseResponse(response.data(), static_cast<int>(response.size()), 0, 0, -1);
        StereoBuffer buffer = input;
        run(p, buffer, 512);
        return std::make_pair(buffer[0], p.getEffectiveResponseLength(0));
    };

    const auto [trimmed, trimmedLength] = render(withTail, true);
    const auto [plain, plainLength] = render(body, true);
    EXPECT_EQ(trimmedLength, 300);
    EXPECT_EQ(trimmed, plain); // the same response gives bit-identical output

    const auto [untrimmed, untrimmedLength] = render(withTail, false);
    EXPECT_EQ(untrimmedLength, 800);
    expectNear(untrimmed, directConvolution(input[0], withTail), fftRounding);
    EXPECT_NE(untrimmed, plain);
}

// Leading taps whose summed magnitude is within the negligible fraction of the whole are not
// convolved but become a delay, so the output still lines up with the whole response's and the
// latency stays; the leading taps past the bound are kept.
TEST(ConvolutionProcessor, TrimDropsNegligibleLeadingTapsAndKeepsTheTiming)
{
    const auto body = makeNoise(21, 200);
    double bodySum = 0.0;
    for (double h : body)
        bodySum += std::abs(h);
    std::vector<double> response(37, 1e-18); // 3.7e-17 in all: well under the bound
    response.insert(response.end(), body.begin(), body.end());
    response.insert(response.end(), 51, 1e-18); // below the tail threshold
    ASSERT_LT(37 * 1e-18, plexon::ConvolutionProcessor::negligibleSumFraction * bodySum);

    plexon::ConvolutionProcessor p(2, 0, 0);
    p.setSampleRate(44100.0);
    p.loadImpulseResponse(response.data(), static_cast<int>(response.size()), 5, 3, -1);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(p.getEffectiveResponseStart(c), 3 + 37);
        EXPECT_EQ(p.getEffectiveResponseLength(c), 3 + 37 + 200);
    }
    EXPECT_EQ(p.getLatency(), 8);

    StereoBuffer buffer(3000);
    buffer[0] = makeNoise(22, 3000);
    buffer[1] = makeNoise(23, 3000);
    std::vector<double> whole(3, 0.0);
    whole.insert(whole.end(), response.begin(), response.end());
    const auto want0 = directConvolution(buffer[0], whole);
    const auto want1 = directConvolution(buffer[1], whole);
    run(p, buffer, 700);
    expectNear(buffer[0], want0, fftRounding);
    expectNear(buffer[1], want1, fftRounding);

    // A non-finite sample still shows in the output of its own call, as it would through the
    // whole response, though the taps that would carry it at once are now a delay.
    // The call is shorter than the 40-sample delay.
    StereoBuffer spiked(16);
    spiked[0][10] = std::numeric_limits<double>::infinity();
    run(p, spiked, 16);
    EXPECT_FALSE(std::all_of(spiked[0].begin(), spiked[0].end(), [](double v) { return std::isfinite(v); }));

    // Taps of 1e-12 pass the bound (1e-13 of the summed magnitude) after a few: those stay.
    std::vector<double> heavyLead(37, 1e-12);
    heavyLead.insert(heavyLead.end(), body.begin(), body.end());
    p.loadImpulseResponse(heavyLead.data(), static_cast<int>(heavyLead.size()), 0, 0, -1);
    const int expected = static_cast<int>(1e-13 * (bodySum + 37e-12) / 1e-12);
    EXPECT_LT(expected, 37);
    EXPECT_EQ(p.getEffectiveResponseStart(0), expected);
}

// A lead longer than a convolver block lets the convolver work in whole blocks and take over part
// of the delay: the output and the latency stay those of the whole response, also across calls
// shorter than a block, and a non-finite sample still shows in its own call.
TEST(ConvolutionProcessor, LongLeadKeepsTheTimingWhenTheConvolverTakesPartOfTheDelay)
{
    const auto body = makeNoise(24, 300);
    plexon::ConvolutionProcessor p(2, 0, 0);
    p.setSampleRate(44100.0);
    p.loadImpulseResponse(body.data(), static_cast<int>(body.size()), 7, 1500, -1);
    EXPECT_EQ(p.getEffectiveResponseStart(0), 1500);
    EXPECT_EQ(p.getLatency(), 1507);

    std::vector<double> whole(1500, 0.0);
    whole.insert(whole.end(), body.begin(), body.end());
    for (int block : {1, 64, 1000})
    {
        p.reinitialize();
        StereoBuffer buffer(5000);
        buffer[0] = makeNoise(25, 5000);
        buffer[1] = makeNoise(26, 5000);
        const auto want0 = directConvolution(buffer[0], whole);
        const auto want1 = directConvolution(buffer[1], whole);
        run(p, buffer, block);
        expectNear(buffer[0], want0, fftRounding);
        expectNear(buffer[1], want1, fftRounding);
    }

    StereoBuffer spiked(16);
    spiked[1][3] = std::numeric_limits<double>::quiet_NaN();
    run(p, spiked, 16);
    EXPECT_FALSE(std::all_of(spiked[1].begin(), spiked[1].end(), [](double v) { return std::isfinite(v); }));
}

TEST(ConvolutionProcessor, TrimThresholdIsTheSinglePrecisionValueOfOneMillionth)
{
    const double atThreshold = 9.999999974752427e-7;
    const struct
    {
        double lastTap;
        int expectedLength;
    } cases[] = {{atThreshold, 2}, {std::nextafter(atThreshold, 0.0), 1}, {-atThreshold, 2}, {-1e-6 * 0.999, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lastTap);
        plexon::ConvolutionProcessor p(2, 0, 0);
        const double taps[] = {1.0, c.lastTap};
        p.loadImpulseResponse(taps, 2, 0, 0, -1);
        EXPECT_EQ(p.getEffectiveResponseLength(0), c.expectedLength);
    }
}

TEST(ConvolutionProcessor, ResponseTrimmedToNothingSilencesTheChannel)
{
    plexon::ConvolutionProcessor p(2, 0, 0);
    p.setSampleRate(44100.0);
    const std::vector<double> tiny(64, 5e-7);
    p.loadImpulseResponse(tiny.data(), 64, 0, 3, -1);
    EXPECT_EQ(p.getEffectiveResponseLength(0), 0);

    StereoBuffer buffer(300);
    buffer[0] = makeNoise(12, 300);
    buffer[1] = makeNoise(13, 300);
    run(p, buffer, 300);
    EXPECT_TRUE(std::all_of(buffer[0].begin(), buffer[0].end(), [](double v) { return v == 0.0; }));
    EXPECT_TRUE(std::all_of(buffer[1].begin(), buffer[1].end(), [](double v) { return v == 0.0; }));
}

TEST(ConvolutionProcessor, AtRestAfterPrepareAndLoadUntilTheNextProcessCall)
{
    plexon::ConvolutionProcessor p(1, 0, 0);
    p.setSampleRate(44100.0);
    EXPECT_TRUE(p.isAtRest());
    const double one = 1.0;
    p.loadImpulseResponse(&one, 1, 0, 0, -1);
    EXPECT_TRUE(p.isAtRest());

    std::vector<double> x(10, 1.0);
    double* channels[1] = {x.data()};
    p.process(channels, 0);
    EXPECT_FALSE(p.isAtRest());
    p.reinitialize();
    EXPECT_TRUE(p.isAtRest());
}

TEST(ConvolutionProcessor, PrepareClearsTheHistory)
{
    plexon::ConvolutionProcessor p(1, 0, 0);
    p.setSampleRate(44100.0);
    const auto response = makeNoise(14, 2000);
    p.loadImpulseResponse(response.data(), 2000, 0, 0, -1);

    std::vector<double> x = makeNoise(15, 1024);
    double* channels[1] = {x.data()};
    p.process(channels, 1024);
    p.reinitialize();

    std::vector<double> silence(1024, 0.0);
    channels[0] = silence.data();
    p.process(channels, 1024);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](double v) { return v == 0.0; }));
}

TEST(ConvolutionProcessor, ProcessDoesNotAllocate)
{
    plexon::ConvolutionProcessor p(2, 0, 0);
    p.setSampleRate(96000.0);
    const auto response = makeNoise(16, 32768);
    p.loadImpulseResponse(response.data(), 32768, 0, 0, -1);

    StereoBuffer buffer(1024);
    buffer[0] = makeNoise(17, 1024);
    buffer[1] = makeNoise(18, 1024);
    AllocationGuard guard;
    for (int frames : {1024, 0, 1, 1023, 1024, 512, 1024})
        p.process(buffer.get(), frames);
    EXPECT_EQ(guard.getAllocationCount(), 0);
}

} // namespace
