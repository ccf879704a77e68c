#include "AllocationGuard.h"
#include "CascadeResponse.h"
#include "ChebyshevIILowPassDesign.h"
#include "ChebyshevIILowPassProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace
{

constexpr double pi = std::numbers::pi;

double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}

std::unique_ptr<plexon::ChebyshevIILowPassProcessor> makeFilter(int channels, double rate, double cutoff, int order)
{
    auto f = std::make_unique<plexon::ChebyshevIILowPassProcessor>(channels);
    f->setSampleRate(rate);
    f->setParameter(plexon::ChebyshevIILowPassProcessor::Parameter::cutoff, cutoff);
    f->setParameter(plexon::ChebyshevIILowPassProcessor::Parameter::order, order);
    return f;
}

struct DesignCase
{
    double rate;
    int order;
    double cutoff;
};

TEST(ChebyshevIILowPassProcessor, MagnitudeFollowsTheClosedFormChebyshevIIResponse)
{
    const DesignCase cases[] = {
        {44100.0, 2, 1000.0}, {44100.0, 3, 5000.0}, {48000.0, 4, 200.0},  {88200.0, 5, 12000.0},
        {96000.0, 6, 300.0},  {44100.0, 7, 16000.0}, {192000.0, 8, 2000.0}, {44100.0, 8, 20000.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, order " << c.order << ", cutoff " << c.cutoff);
        const auto f = makeFilter(1, c.rate, c.cutoff, c.order);
        const auto& cascade = f->getFilter(1).getCascade();
        EXPECT_EQ(cascade.getNumSections(), (c.order + 1) / 2);

        // Passband (far below, near the -3 dB point), the cutoff, and stopband frequencies between
        // and beyond the zeros.
        for (double ratio : {0.001, 0.01, 0.05, 0.2, 0.5, 1.0, 1.003, 1.1, 1.7, 3.0})
        {
            const double hz = c.cutoff * ratio;
            if (hz >= c.rate / 2)
                continue;
            SCOPED_TRACE(hz);
            const double designed = std::abs(cascadeResponse(cascade, 2.0 * pi * hz / c.rate));
            const double expected = chebyshevIIMagnitude(c.order, 160.0, c.cutoff, c.rate, hz);
            // Rounding a1 and a2 to double moves poles that lie within 1e-5 of z = 1 (order 2
            // puts its -3 dB point 7000 times below the cutoff) by parts in 1e7 of their distance
            // to it, which scales the response by as much; the other cases stay below 1e-9.
            EXPECT_NEAR(designed / expected, 1.0, 1e-6);
        }
        // At the stopband edge the gain is exactly the stopband figure.
        EXPECT_NEAR(toDb(std::abs(cascadeResponse(cascade, 2.0 * pi * c.cutoff / c.rate))), -160.0, 1e-4);
    }
}

TEST(ChebyshevIILowPassProcessor, OrderFourHolds160DbFromTheCutoffToNyquist)
{
    for (double rate : {44100.0, 88200.0, 192000.0})
        for (double cutoff : {200.0, 500.0, 1000.0, 3000.0, 8000.0, 16000.0})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, cutoff " << cutoff);
            const auto f = makeFilter(2, rate, cutoff, 4);
            const auto& cascade = f->getFilter(2).getCascade();

            // Dense grid from the cutoff to Nyquist: log-spaced so the region just above the
            // cutoff, where the equiripple peaks sit closest together, gets as many points as the
            // octaves above.
            const int points = 20000;
            double worstDb = -1000.0;
            for (int i = 0; i <= points; ++i)
            {
                const double hz = cutoff * std::pow(rate / 2 / cutoff, static_cast<double>(i) / points);
                worstDb = std::max(worstDb, toDb(std::abs(cascadeResponse(cascade, 2.0 * pi * std::min(hz, rate / 2) / rate))));
            }
            EXPECT_LE(worstDb, -159.0);

            // The -3 dB point lies about 60 times below the cutoff (59.4 on the prewarped axis:
            // T_4(x) = 1e8 at x = cosh(acosh(1e8) / 4)).
            const double x = std::cosh(std::acosh(1e8) / 4.0);
            const double w3 = 2.0 * std::atan(std::tan(pi * cutoff / rate) / x);
            EXPECT_NEAR(toDb(std::abs(cascadeResponse(cascade, w3))), -3.0103, 1e-3);
        }
}

TEST(ChebyshevIILowPassProcessor, PassesDcAtUnitGainAfterTheTransient)
{
    const auto f = makeFilter(2, 44100.0, 1000.0, 8);
    StereoBuffer buffer(1024);
    for (int block = 0; block < 64; ++block)
    {
        std::fill(buffer[0].begin(), buffer[0].end(), 1.0);
        std::fill(buffer[1].begin(), buffer[1].end(), -0.5);
        f->process(buffer.get(), 1024);
    }
    EXPECT_NEAR(buffer[0].back(), 1.0, 1e-9);
    EXPECT_NEAR(buffer[1].back(), -0.5, 1e-9);
}

TEST(ChebyshevIILowPassProcessor, ChannelsAreFilteredIndependentlyWithTheDesignForTheirCount)
{
    const auto stereo = makeFilter(2, 48000.0, 3000.0, 6);
    const auto monoLeft = makeFilter(1, 48000.0, 3000.0, 6);
    const auto monoRight = makeFilter(1, 48000.0, 3000.0, 6);
    EXPECT_EQ(stereo->getFilter(2).getCascade().getNumChannels(), 2);

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    StereoBuffer buffer(700);
    for (int c = 0; c < 2; ++c)
        for (auto& v : buffer[c])
            v = dist(rng);
    auto left = buffer[0], right = buffer[1];
    double* l[1] = {left.data()};
    double* r[1] = {right.data()};
    stereo->process(buffer.get(), 700);
    monoLeft->process(l, 700);
    monoRight->process(r, 700);
    EXPECT_EQ(buffer[0], left);
    EXPECT_EQ(buffer[1], right);
}

TEST(ChebyshevIILowPassProcessor, ParametersAndWhatTheyKeep)
{
    plexon::ChebyshevIILowPassProcessor f(2);
    // Designed for 44100 Hz, order 8, 1000 Hz, 160 dB before any rate is set.
    EXPECT_EQ(f.getParameter(plexon::ChebyshevIILowPassProcessor::Parameter::cutoff), 1000.0);
    EXPECT_EQ(f.getParameter(plexon::ChebyshevIILowPassProcessor::Parameter::order), 8.0);
    EXPECT_EQ(f.getParameter(plexon::ChebyshevIILowPassProcessor::Parameter::stopbandAttenuation), 160.0);
    EXPECT_EQ(f.getFilter(1).getParam(0), 44100.0);
    EXPECT_EQ(f.getFilter(1).getName(), "Chebyshev II Low Pass");
    EXPECT_EQ(f.getParameterProperties(0).name, "P0");

    f.setSampleRate(96000.0);
    EXPECT_EQ(f.getFilter(8).getParam(0), 96000.0);

    f.setParameter(plexon::ChebyshevIILowPassProcessor::Parameter::order, 5.7);
    EXPECT_EQ(f.getParameter(plexon::ChebyshevIILowPassProcessor::Parameter::order), 5.0);
    EXPECT_EQ(f.getFilter(2).getCascade().getNumSections(), 3);

    // Slots 1 and 2 are deliberately bare: unused, so writes are ignored and they read 0.
    f.setParameter(1, -12.0);
    f.setParameter(2, 3.0);
    EXPECT_EQ(f.getParameter(1), 0.0);
    EXPECT_EQ(f.getParameter(2), 0.0);

    // A cutoff change keeps the state, an order change clears it.
    StereoBuffer buffer(64);
    buffer[0][0] = 1.0;
    buffer[1][3] = 1.0;
    f.process(buffer.get(), 64);
    f.setParameter(plexon::ChebyshevIILowPassProcessor::Parameter::cutoff, 2000.0);
    EXPECT_FALSE(f.getFilter(2).getCascade().isAtRest());
    f.setParameter(plexon::ChebyshevIILowPassProcessor::Parameter::order, 4.0);
    EXPECT_TRUE(f.getFilter(2).getCascade().isAtRest());
}

TEST(ChebyshevIILowPassProcessor, ProcessAndCutoffChangesDoNotAllocate)
{
    const auto f = makeFilter(2, 88200.0, 150.0, 8);
    StereoBuffer buffer(1024);
    buffer[0][0] = 1.0;
    AllocationGuard guard;
    for (int frames : {1024, 0, 1, 512})
    {
        f->setParameter(plexon::ChebyshevIILowPassProcessor::Parameter::cutoff, 100.0 + frames);
        f->process(buffer.get(), frames);
    }
    EXPECT_EQ(guard.getAllocationCount(), 0);
}

} // namespace
