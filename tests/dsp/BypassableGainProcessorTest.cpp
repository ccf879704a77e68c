/*
 * Tests the switchable gain stage, which turns a decibel setting into a linear factor applied to
 * every channel. Settings below a floor silence the output and read back as the bottom of the
 * range. The processor starts switched off, so each test turns it on before expecting a change,
 * and switching off leaves the samples untouched. The tests also cover text conversion for both
 * parameters, the allocation-free block contract, and a linear ramp after a gain change: it lasts
 * the same time at every rate, while a setting made before the first block applies at once.
 */
#include "BypassableGainProcessor.h"

#include "ProcessorContract.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using plexon::BypassableGainProcessor;

namespace
{
// Constructor range; a setting below the floor reads back as minDb.
constexpr double minDb = -120.0;
constexpr double maxDb = 24.0;

// Three channels of different content, so a skipped channel shows.
StereoBuffer makeInput(int frames)
{
    StereoBuffer buffer(frames, 3);
    buffer[0] = makeSine(440.0, 48000.0, frames, 0.8);
    buffer[1] = makeSine(1234.0, 48000.0, frames, 0.5, 1.0);
    buffer[2] = makeSine(97.0, 48000.0, frames, 0.3, 2.0);
    return buffer;
}

// The formatter is a callback stored in the properties and takes those same properties as its
// first argument.
std::string gainText(BypassableGainProcessor& gain, double valueDb)
{
    const auto& props = gain.getParameterProperties(plexon::BypassableGainProcessor::Parameter::gain);
    return props.valueToText(props, valueDb);
}
} // namespace

TEST(BypassableGainProcessor, ScalesEveryChannelAndSilencesBelowTheFloor)
{
    struct Case
    {
        double setDb;
        double factor;
        double readBackDb;
        const char* text;
    };
    // Worked values: 6 dB gives 10^(6/20), about 1.995; -100 dB gives exactly 1e-5, the floor;
    // -100.5 dB lies below it and gives a factor of 0 and the "-oo " text.
    const Case cases[] = {
        {6.0, std::pow(10.0, 6.0 / 20.0), 6.0, "6.000"},
        {-3.0, std::pow(10.0, -3.0 / 20.0), -3.0, "-3.000"},
        {0.0, 1.0, 0.0, "0.000"},
        // Exactly the floor is still a (tiny) gain, not silence.
        {-100.0, 1e-5, -100.0, "-100.000"},
        // Below the floor: silence, read back as the bottom of the range.
        {-100.5, 0.0, minDb, "-oo "},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.setDb);
        BypassableGainProcessor gain(3, minDb, maxDb, 0.0);
        gain.setSampleRate(48000.0);
        gain.setParameter(plexon::BypassableGainProcessor::Parameter::enabled, 1.0);
        // Set before the first block, so no ramp applies and the whole block must use the final
        // factor.
        gain.setParameter(plexon::BypassableGainProcessor::Parameter::gain, c.setDb);

        StereoBuffer buffer = makeInput(256);
        const auto input = buffer.data;
        gain.process(buffer.get(), 256);

        for (int ch = 0; ch < 3; ++ch)
            for (int n = 0; n < 256; ++n)
                ASSERT_NEAR(buffer[ch][n], c.factor * input[ch][n], 1e-15) << "channel " << ch << " frame " << n;
        EXPECT_NEAR(gain.getParameter(plexon::BypassableGainProcessor::Parameter::gain), c.readBackDb, 1e-9);
        // The text comes from the value that was set, so a sub-floor setting formats as minus
        // infinity rather than as minDb.
        EXPECT_EQ(gainText(gain, c.setDb), c.text);
    }
}

TEST(BypassableGainProcessor, SwitchedOffLeavesTheSignalUntouched)
{
    // Built with a 2x gain: the initial gain argument sets the factor.
    BypassableGainProcessor gain(3, minDb, maxDb, 20.0 * std::log10(2.0));
    gain.setSampleRate(48000.0);
    // makeInput is deterministic, so a second call rebuilds the same samples as the reference.
    const auto input = makeInput(64).data;

    StereoBuffer off = makeInput(64);
    gain.process(off.get(), 64);
    EXPECT_EQ(off.data, input) << "constructed switched off";

    gain.setParameter(plexon::BypassableGainProcessor::Parameter::enabled, 0.4); // any value above 0 switches on
    // Reading back the switch gives 1.0, not the 0.4 that was written.
    EXPECT_EQ(gain.getParameter(plexon::BypassableGainProcessor::Parameter::enabled), 1.0);
    StereoBuffer on = makeInput(64);
    gain.process(on.get(), 64);
    // Only the last channel is checked here; the first test already covers scaling on every
    // channel.
    for (int n = 0; n < 64; ++n)
        ASSERT_NEAR(on[2][n], 2.0 * input[2][n], 1e-15);

    gain.setParameter(plexon::BypassableGainProcessor::Parameter::enabled, 0.0);
    EXPECT_EQ(gain.getParameter(plexon::BypassableGainProcessor::Parameter::enabled), 0.0);
    StereoBuffer offAgain = makeInput(64);
    gain.process(offAgain.get(), 64);
    EXPECT_EQ(offAgain.data, input);
}

TEST(BypassableGainProcessor, ConvertsTexts)
{
    BypassableGainProcessor gain(2, minDb, maxDb, 0.0);
    const auto& gainProps = gain.getParameterProperties(plexon::BypassableGainProcessor::Parameter::gain);
    // The minus-infinity text parses to the bottom of the range, the same value a sub-floor
    // setting reads back as.
    EXPECT_EQ(gainProps.textToValue(gainProps, "-oo "), minDb);
    EXPECT_EQ(gainProps.textToValue(gainProps, "2.5"), 2.5);
    // A value formatted with three decimals parses back to exactly the same double.
    EXPECT_EQ(gainProps.textToValue(gainProps, gainProps.valueToText(gainProps, -12.345)), -12.345);

    const auto& switchProps = gain.getParameterProperties(plexon::BypassableGainProcessor::Parameter::enabled);
    EXPECT_EQ(switchProps.valueToText(switchProps, 0.4), "On");
    EXPECT_EQ(switchProps.valueToText(switchProps, 0.0), "Off");
    // The switch has no text parser, only a formatter.
    EXPECT_FALSE(switchProps.textToValue);
}

TEST(BypassableGainProcessor, ProcessesAnyBlockWithoutAllocating)
{
    expectBlockContract<BypassableGainProcessor>(
        [](BypassableGainProcessor& g) {
            g.setSampleRate(48000.0);
            g.setParameter(plexon::BypassableGainProcessor::Parameter::enabled, 1.0);
            g.setParameter(plexon::BypassableGainProcessor::Parameter::gain, -6.0);
        },
        2, -24.0, 24.0, 0.0);
}

// A gain change is a straight line in the factor that lasts the ramp time at every rate and ends
// exactly on the new factor; a setting made before the first block applies at once.
TEST(BypassableGainProcessor, RampsToANewGainInTheSameTimeAtEveryRate)
{
    constexpr double rampSeconds = 0.02;
    for (double sampleRate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(sampleRate);
        BypassableGainProcessor gain(2, minDb, maxDb, 0.0);
        gain.setRampSeconds(rampSeconds);
        gain.setSampleRate(sampleRate);
        gain.setParameter(plexon::BypassableGainProcessor::Parameter::enabled, 1.0);
        gain.setParameter(plexon::BypassableGainProcessor::Parameter::gain, -6.0);
        const double start = std::pow(10.0, -6.0 / 20.0);
        // Ramp length in samples, for example 0.02 × 44100 = 882, or 1920 at 96000 Hz.
        const auto length = static_cast<int>(std::lround(rampSeconds * sampleRate));

        // The 100 extra frames check that the gain holds after the ramp ends.
        const int frames = length + 100;
        StereoBuffer ones(frames);
        std::fill(ones[0].begin(), ones[0].end(), 1.0);
        std::fill(ones[1].begin(), ones[1].end(), -1.0);
        StereoBuffer first = ones;
        gain.process(first.get(), frames);
        EXPECT_EQ(first[0][0], start) << "set before the first block: no ramp";

        gain.setParameter(plexon::BypassableGainProcessor::Parameter::gain, 12.0);
        const double target = std::pow(10.0, 12.0 / 20.0);
        StereoBuffer buffer = ones;
        gain.process(buffer.get(), frames);
        for (int n = 0; n < frames; ++n)
        {
            // Sample n has taken n+1 steps, so the first sample already moves by 1/length. Sample
            // length-1 lands on the target, for example at 44100 Hz: start + (target - start) ×
            // 882/882.
            const double expected = n + 1 >= length ? target : start + (target - start) * (n + 1) / length;
            ASSERT_NEAR(buffer[0][static_cast<size_t>(n)], expected, 1e-12) << n;
            // The right channel is fed -1, so exact negation shows that both channels use the same
            // factor on each sample.
            ASSERT_EQ(buffer[1][static_cast<size_t>(n)], -buffer[0][static_cast<size_t>(n)]) << n;
        }
        // Once the ramp ends the factor equals the target exactly, with no leftover rounding from
        // the ramp.
        EXPECT_EQ(buffer[0][static_cast<size_t>(frames - 1)], target) << "a held gain is exact";
    }
}
