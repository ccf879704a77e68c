/*
 * Tests the harmonics processor, built from a stub filter and a dynamics child. Its latency must
 * be the filter's plus the look-ahead, and its mix factor the level's gain divided by the sum of
 * the weights' gains. The weighted Chebyshev polynomials must add their harmonic on top of the dry
 * signal. makeHarmonics builds one at a given filter latency, look-ahead and rate.
 */
#include "ErrorText.h"
#include "HarmonicsProcessor.h"
#include "StubProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using plexon::DynamicsProcessor;
using plexon::HarmonicsProcessor;

namespace
{

std::unique_ptr<HarmonicsProcessor> makeHarmonics(int filterLatency = 0, double lookahead = 0.0,
                                                        double sampleRate = 48000.0)
{
    // The look-ahead is set before the child is handed over, so it is in place when setSampleRate
    // sizes the delays.
    auto dynamics = std::make_unique<DynamicsProcessor>(2);
    dynamics->setParameter(DynamicsProcessor::Parameter::lookahead, lookahead);
    auto harmonics = std::make_unique<HarmonicsProcessor>(2, std::make_unique<StubProcessor>(2, filterLatency),
                                                                std::move(dynamics));
    harmonics->setSampleRate(sampleRate);
    return harmonics;
}

TEST(HarmonicsProcessor, ConstructedStateIsTheInputDelayedByTheWetPathLatency)
{
    auto harmonics = makeHarmonics(7, 0.0001); // 4 samples of look-ahead at 48 kHz, plus 7
    // 0.0001 × 48000 = 4.8, rounded to 4 samples, plus the filter's 7.
    ASSERT_EQ(harmonics->getLatency(), 11);
    StereoBuffer buffer(64);
    buffer[0][0] = 0.75;
    buffer[1][2] = -0.5;
    harmonics->process(buffer.get(), 64);
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ(buffer[0][static_cast<size_t>(i)], i == 11 ? 0.75 : 0.0) << i;
        // The right impulse at sample 2 comes out at 2 + 11 = 13.
        EXPECT_EQ(buffer[1][static_cast<size_t>(i)], i == 13 ? -0.5 : 0.0) << i;
    }
}

TEST(HarmonicsProcessor, MixIsNormalisedToTheSumOfTheWeights)
{
    // Weights of −100.1 dB add nothing, and a level of −100.05 dB gives a zero mix. Three 0 dB
    // weights sum to 3, so the mix is 1/3. A lone T5 at a level of −6 dB gives 10^(−6/20).
    const struct
    {
        double level, w2, w4, w5, expectedMix;
    } cases[] = {
        {0.0, 0.0, -100.1, -100.1, 1.0},
        {0.0, 0.0, 0.0, 0.0, 1.0 / 3.0},
        {-6.0, -100.1, -100.1, 0.0, std::pow(10.0, -6.0 / 20.0)},
        {-100.05, 0.0, -100.1, -100.1, 0.0},
    };
    for (const auto& c : cases)
    {
        auto harmonics = makeHarmonics();
        harmonics->setParameter(HarmonicsProcessor::Parameter::level, c.level);
        harmonics->setParameter(HarmonicsProcessor::Parameter::weightT2, c.w2);
        harmonics->setParameter(HarmonicsProcessor::Parameter::weightT4, c.w4);
        harmonics->setParameter(HarmonicsProcessor::Parameter::weightT5, c.w5);
        EXPECT_NEAR(harmonics->getMixFactor(), c.expectedMix, 1e-12) << c.level << " " << c.w2;
        harmonics->setParameter(9, 1.0); // deliberately no parameter: ignored, the gains stay
        EXPECT_NEAR(harmonics->getMixFactor(), c.expectedMix, 1e-12);
    }
}

TEST(HarmonicsProcessor, PolynomialsProduceTheirHarmonicsAtUnitAmplitude)
{
    // x = 0.5 through T2 alone: the wet sample is 2 * 0.25 - 1 = -0.5, cancelling the dry 0.5.
    auto harmonics = makeHarmonics();
    // Level 0 dB with T2 alone gives a mix factor of 1, so the whole wet sample is added.
    harmonics->setParameter(HarmonicsProcessor::Parameter::level, 0.0);
    harmonics->setParameter(HarmonicsProcessor::Parameter::weightT2, 0.0);
    StereoBuffer half(4);
    std::fill(half[0].begin(), half[0].end(), 0.5);
    harmonics->process(half.get(), 4);
    EXPECT_NEAR(half[0][3], 0.0, 1e-15);
    EXPECT_NEAR(half[1][3], -1.0, 1e-15) << "silence through T2 is its constant term";

    // A full-scale sine through T5 alone: the wet part is exactly the 5th harmonic (cos(5 wt)).
    auto fifth = makeHarmonics();
    fifth->setParameter(HarmonicsProcessor::Parameter::level, 0.0);
    fifth->setParameter(HarmonicsProcessor::Parameter::weightT5, 0.0);
    const int frames = 960;
    StereoBuffer sine(frames);
    for (int n = 0; n < frames; ++n)
        sine[0][static_cast<size_t>(n)] = std::cos(2.0 * M_PI * 100.0 * n / 48000.0);
    const auto dry = sine[0];
    fifth->process(sine.get(), frames);
    for (int n = 0; n < frames; ++n)
        EXPECT_NEAR(sine[0][static_cast<size_t>(n)] - dry[static_cast<size_t>(n)],
                    std::cos(5.0 * 2.0 * M_PI * 100.0 * n / 48000.0), 1e-12);
}

} // namespace
