/*
 * Checks a two-channel, two-section biquad cascade against reference section responses. The first
 * test configures each layout and section set and measures one tone per channel. It then compares
 * the gain and phase with the product of the reference responses of the sections that apply to
 * that channel. The remaining tests cover the low-pass's fixed gain, pass-through before a sample
 * rate is set, filter memory across parameter changes and reinitialisation, and bit-exact
 * agreement between the mono path and the stereo path's left channel.
 */
#include "TwoSectionBiquadFilter.h"

#include "FilterResponse.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using plexon::TwoSectionBiquadFilter;
using Shape = TwoSectionBiquadFilter::Shape;

namespace
{
// Rounding over two seconds of two cascaded recursions plus the correlation stays below 1e-9;
// a wrong design or a section on the wrong channel is off by far more.
constexpr double toleranceDb = 1e-8;
constexpr double toleranceRadians = 1e-8;

// A bell everywhere and a bell on odd channels; a bell then a low-pass everywhere.
constexpr TwoSectionBiquadFilter::Layout bellThenSideBell {1, Shape::peaking, Shape::peaking, true};
constexpr TwoSectionBiquadFilter::Layout bellThenLowPass {2, Shape::peaking, Shape::lowPass, false};

// Centre or corner frequency in Hz, gain in dB and Q of one section; a low-pass section's gain is
// ignored by sectionResponse.
struct Section
{
    double hz, gainDb, q;
};

// Complex reference response of one section at hz, so cascades can be formed by multiplying these
// values.
std::complex<double> sectionResponse(Shape shape, const Section& s, double hz, double sampleRate)
{
    return shape == Shape::peaking ? FilterReference::peaking(hz, s.hz, s.gainDb, s.q, sampleRate)
                                   : FilterReference::lowPass(hz, s.hz, s.q, sampleRate);
}

void setSections(TwoSectionBiquadFilter& filter, const Section& first, const Section& second)
{
    // Assumes the six parameter indices run first section frequency, gain, Q, then the same for
    // the second section.
    const double values[] = {first.hz, first.gainDb, first.q, second.hz, second.gainDb, second.q};
    for (int i = 0; i < TwoSectionBiquadFilter::numParameters; ++i)
        filter.setParameter(i, values[i]);
}
} // namespace

TEST(TwoSectionBiquadFilter, EachChannelHasTheExactResponseOfItsSections)
{
    struct Case
    {
        const char* name;
        TwoSectionBiquadFilter::Layout layout;
        double sampleRate;
        Section first, second;
        double leftHz, rightHz;
    };
    // Each case picks one tone per channel: left is channel 0 and right is channel 1. In "side
    // bell alone at its centre", the 0 dB first bell is flat, so left should read 0 dB and right
    // only the second bell at 1000 Hz.
    const Case cases[] = {
        {"side bell", bellThenSideBell, 88200.0, {3000.0, -3.0, 1.2}, {8000.0, 4.0, 0.5}, 2500.0, 9000.0},
        {"side bell, narrow", bellThenSideBell, 44100.0, {80.0, 10.0, 3.0}, {12000.0, -8.0, 5.0}, 80.0, 12000.0},
        {"side bell, range ends", bellThenSideBell, 48000.0, {400.0, -20.0, 0.1}, {20000.0, 20.0, 10.0}, 150.0,
         19000.0},
        {"side bell alone at its centre", bellThenSideBell, 96000.0, {1000.0, 0.0, 0.7071}, {1000.0, 6.0, 0.7071},
         1000.0, 1000.0},
        {"low-pass", bellThenLowPass, 88200.0, {2500.0, 7.0, 1.5}, {9000.0, 0.0, 2.0}, 2500.0, 12000.0},
        {"low-pass, cut", bellThenLowPass, 44100.0, {300.0, -6.0, 0.7}, {5000.0, 0.0, 0.6}, 600.0, 7000.0},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TwoSectionBiquadFilter filter(2, c.layout);
        filter.setSampleRate(c.sampleRate);
        setSections(filter, c.first, c.second);

        const auto [left, right] = measureStereoResponse(filter, c.sampleRate, c.leftHz, c.rightHz);
        const auto response = [&](double hz, bool secondApplies) {
            const auto first = sectionResponse(c.layout.first, c.first, hz, c.sampleRate);
            // A cascade's response is the product of its sections' complex responses, so the phase
            // must match as well as the gain.
            return secondApplies ? first * sectionResponse(c.layout.second, c.second, hz, c.sampleRate) : first;
        };
        // Channel 0 is even, so with an odd-channels-only layout it gets the first section alone.
        // Channel 1 is odd and always gets both sections.
        const auto expectedLeft = response(c.leftHz, !c.layout.secondOnOddChannelsOnly);
        const auto expectedRight = response(c.rightHz, true);

        EXPECT_NEAR(toDb(std::abs(left)), toDb(std::abs(expectedLeft)), toleranceDb);
        EXPECT_NEAR(phaseDifference(left, expectedLeft), 0.0, toleranceRadians);
        EXPECT_NEAR(toDb(std::abs(right)), toDb(std::abs(expectedRight)), toleranceDb);
        EXPECT_NEAR(phaseDifference(right, expectedRight), 0.0, toleranceRadians);
    }
}

TEST(TwoSectionBiquadFilter, StartsFlatAndALowPassHoldsItsGainAtZero)
{
    // As constructed: flat bells and a low-pass at 20 kHz, which leaves 50 Hz untouched.
    TwoSectionBiquadFilter filter(2, bellThenLowPass);
    filter.setSampleRate(96000.0);
    // A low-pass has no gain, so this write must leave the read-back value at 0.
    filter.setParameter(TwoSectionBiquadFilter::secondGain, 12.0);
    EXPECT_EQ(filter.getParameter(TwoSectionBiquadFilter::secondGain), 0.0);
    // 50 Hz on the left sees only flat bells. 18 kHz on the right sits just below the 20 kHz
    // default low-pass corner.
    const auto [left, right] = measureStereoResponse(filter, 96000.0, 50.0, 18000.0);
    const auto expectedRight = FilterReference::lowPass(18000.0, 20000.0, 0.7071, 96000.0);
    EXPECT_NEAR(toDb(std::abs(left)), 0.0, 1e-6);
    EXPECT_NEAR(toDb(std::abs(right)), toDb(std::abs(expectedRight)), toleranceDb);
}

TEST(TwoSectionBiquadFilter, PassesUnchangedUntilPreparedAndKeepsItsStateAcrossRedesigns)
{
    TwoSectionBiquadFilter filter(2, bellThenLowPass);
    setSections(filter, {1000.0, 6.0, 1.0}, {3000.0, 0.0, 0.7});
    StereoBuffer buffer(300);
    buffer[0] = makeSine(50.0, 48000.0, 300, 0.7);
    buffer[1] = makeSine(3000.0, 48000.0, 300, 0.4, 0.5);
    const auto input = buffer.data;
    filter.process(buffer.get(), 300);
    // Without a sample rate the filter has no design and must leave the samples untouched.
    EXPECT_EQ(buffer.data, input) << "no rate yet";

    filter.setSampleRate(48000.0);
    EXPECT_TRUE(filter.isAtRest());
    StereoBuffer one(1);
    one[1][0] = 0.25;
    // One nonzero sample on the right channel is enough to leave state in the recursions.
    filter.process(one.get(), 1);
    EXPECT_FALSE(filter.isAtRest());

    // A redesign keeps the memory: the filter rings on into silence instead of restarting.
    filter.setParameter(TwoSectionBiquadFilter::firstFrequency, 2000.0);
    StereoBuffer zero(1);
    filter.process(zero.get(), 1);
    // A zero input still yields output here only because the state survived the redesign.
    EXPECT_NE(zero[1][0], 0.0);

    // Clears the stored state, returning the filter to rest.
    filter.reinitialize();
    EXPECT_TRUE(filter.isAtRest());
}

TEST(TwoSectionBiquadFilter, AMonoFilterMatchesTheLeftChannelOfAStereoOneBitForBit)
{
    // The stereo path runs both channels as the lanes of one vector; each lane must round exactly
    // as the scalar mono path does.
    for (const auto& layout : {bellThenSideBell, bellThenLowPass})
    {
        SCOPED_TRACE(layout.processorID);
        TwoSectionBiquadFilter mono(1, layout);
        TwoSectionBiquadFilter stereo(2, layout);
        for (TwoSectionBiquadFilter* filter : {&mono, &stereo})
        {
            filter->setSampleRate(44100.0);
            setSections(*filter, {1800.0, -6.5, 1.4}, {9000.0, 3.0, 0.8});
        }
        const int frames = 3000;
        StereoBuffer stereoBuffer(frames);
        stereoBuffer[0] = makeSine(1500.0, 44100.0, frames, 0.8, 0.2);
        stereoBuffer[1] = makeSine(11000.0, 44100.0, frames, 0.3, -0.9);
        StereoBuffer monoBuffer(frames, 1);
        // Both filters receive the same left signal. EXPECT_EQ on the sample vectors then demands
        // exact equality, not closeness.
        monoBuffer[0] = stereoBuffer[0];
        mono.process(monoBuffer.get(), frames);
        stereo.process(stereoBuffer.get(), frames);
        EXPECT_EQ(monoBuffer[0], stereoBuffer[0]);
    }
}
