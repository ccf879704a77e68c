/*
 * Runs two cookbook biquad sections in series, in direct form I, over one or two channels. The
 * constructor fixes each section's shape from the layout and publishes three parameters per
 * section. setParameter stores a value and redesigns both sections at the current rate, while
 * prepare redesigns them and zeroes the state held per section and per channel. process filters
 * nothing until a design has run at a positive rate. It steps a stereo block as two lanes of one
 * vector and a mono block as scalars, and it writes the state back after each block.
 */
#include "TwoSectionBiquadFilter.h"

#include "PlexonAssert.h"

namespace plexon
{

TwoSectionBiquadFilter::TwoSectionBiquadFilter(int numChannels, const Layout& filterLayout)
    : Processor(numChannels, numParameters), layout(filterLayout)
{
    // state holds maxChannels slots per section, so a third channel would have no state.
    PLEXON_ASSERT(numChannels <= maxChannels, "A two-section filter serves at most two channels: " << numChannels);

    sections[0].shape = layout.first;
    sections[1].shape = layout.second;
    using Props = ParameterProperties;
    auto frequency = [] { return Props("", "", "Hz", {}, {}, 20.0, 20000.0, 0.1, 1.0); };
    auto gain = [](Shape shape) {
        // Only a peaking section gets a gain range; a low-pass section's range is 0 to 0 dB,
        // matching setParameter, which ignores gain writes to it.
        return shape == Shape::peaking ? Props("", "", "dB", {}, {}, -20.0, 20.0, 0.0001, 1.0)
                                       : Props("", "", "dB", {}, {}, 0.0, 0.0, 0.0, 1.0);
    };
    auto q = [] { return Props("", "", "", {}, {}, 0.01, 10.0, 0.0001, 1.0); };
    // Order follows the Parameter enum, so index / 3 picks the section and index % 3 the field in
    // getParameter and setParameter.
    setParameterProperties({frequency(), gain(layout.first), q(), frequency(), gain(layout.second), q()});
    // A low-pass corner starts at the top of the audio band, where it leaves the signal alone.
    for (Section& section : sections)
        if (section.shape == Shape::lowPass)
            section.frequency = 20000.0;
}

double TwoSectionBiquadFilter::getParameter(int index)
{
    if (index < 0 || index >= numParameters)
        return 0.0;
    // For example, index 4 (secondGain) gives section 1, field 1: its gain.
    const Section& section = sections[index / 3];
    switch (index % 3)
    {
        case 0: return section.frequency;
        case 1: return section.gain;
        default: return section.q;
    }
}

void TwoSectionBiquadFilter::setParameter(int index, double value)
{
    if (index < 0 || index >= numParameters)
        return;
    Section& section = sections[index / 3];
    switch (index % 3)
    {
        case 0: section.frequency = value; break;
        case 1:
            if (section.shape == Shape::peaking)
                section.gain = value;
            break;
        default: section.q = value; break;
    }
    // Redesigns even when a gain write was ignored; only the coefficients change, and the running
    // state carries on.
    design();
}

BiquadCoefficients TwoSectionBiquadFilter::designSection(const Section& section, double sampleRate)
{
    switch (section.shape)
    {
        case Shape::peaking: return cookbook::peaking(section.frequency, section.gain, section.q, sampleRate);
        case Shape::lowPass: return cookbook::lowPass(section.frequency, section.q, sampleRate);
    }
    return {};
}

void TwoSectionBiquadFilter::design()
{
    const double fs = getSampleRate();
    // With no rate yet, designed stays false and process passes the block through.
    if (fs <= 0.0)
        return;
    for (Section& section : sections)
        section.coefficients = designSection(section, fs);
    designed = true;
}

void TwoSectionBiquadFilter::prepare()
{
    design();
    // Both channel slots are cleared even in a mono filter.
    for (auto& sectionState : state)
        for (auto& channelState : sectionState)
            channelState = {};
}

bool TwoSectionBiquadFilter::isAtRest() const
{
    // Only the channels in use are checked; a mono filter's second slot is ignored.
    for (const auto& sectionState : state)
        for (int c = 0; c < getNumOfChannels(); ++c)
            if (!sectionState[c].isAtRest())
                return false;
    return true;
}

namespace
{
// Both sections over a stereo block, the first on both channels as the two lanes of one vector;
// the second likewise, or on the right channel alone.
template <bool secondOnRightOnly>
void processStereo(const BiquadCoefficients& first, const BiquadCoefficients& second, double* left, double* right,
                   int numFrames, DirectFormIState<double> (&state)[2][2]) noexcept
{
    // Each section's left and right states are packed into one two-lane state, so one step filters
    // both channels.
    DirectFormIState<DoublePair> s1 = joinLanes(state[0][0], state[0][1]);
    DirectFormIState<DoublePair> s2 = joinLanes(state[1][0], state[1][1]);
    // On the right-only path, the second section's right state runs as a scalar and the left lane
    // of s2 is never stepped.
    DirectFormIState<double> s2Right = state[1][1];
    for (int n = 0; n < numFrames; ++n)
    {
        const DoublePair y = directFormIStep(first, DoublePair {left[n], right[n]}, s1);
        if constexpr (secondOnRightOnly)
        {
            // The left channel keeps the first section's output.
            left[n] = y[0];
            right[n] = directFormIStep(second, y[1], s2Right);
        }
        else
        {
            const DoublePair z = directFormIStep(second, y, s2);
            left[n] = z[0];
            right[n] = z[1];
        }
    }
    // Unpacks the lanes back into the per-channel states, so the next block continues from them
    // whichever path it takes.
    state[0][0] = laneOf(s1, 0);
    state[0][1] = laneOf(s1, 1);
    if constexpr (secondOnRightOnly)
        state[1][1] = s2Right;
    else
    {
        state[1][0] = laneOf(s2, 0);
        state[1][1] = laneOf(s2, 1);
    }
}
} // namespace

void TwoSectionBiquadFilter::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);

    if (designed)
    {
        const BiquadCoefficients first = sections[0].coefficients;
        const BiquadCoefficients second = sections[1].coefficients;
        if (getNumOfChannels() == 2)
        {
            // Odd channels only means channel 1, the right one.
            if (layout.secondOnOddChannelsOnly)
                processStereo<true>(first, second, channels[0], channels[1], numFrames, state);
            else
                processStereo<false>(first, second, channels[0], channels[1], numFrames, state);
        }
        else
        {
            double* samples = channels[0];
            DirectFormIState<double> s1 = state[0][0];
            DirectFormIState<double> s2 = state[1][0];
            // The single channel is channel 0, which is even, so with the second section on odd
            // channels only, it gets the first section alone.
            if (layout.secondOnOddChannelsOnly)
                for (int n = 0; n < numFrames; ++n)
                    samples[n] = directFormIStep(first, samples[n], s1);
            else
                for (int n = 0; n < numFrames; ++n)
                    samples[n] = directFormIStep(second, directFormIStep(first, samples[n], s1), s2);
            state[0][0] = s1;
            state[1][0] = s2;
        }
    }

    postProcess(channels, numFrames);
}

} // namespace plexon
