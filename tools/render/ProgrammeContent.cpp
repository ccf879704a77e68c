/*
 * Classifies an input, fed through any sequence of add calls, as a programme or as too short,
 * silent, DC-only or sub-audible. add records whether every sample is zero or equal to its
 * channel's first sample, and feeds the raw audio to one meter. It feeds a second meter a copy
 * that is faded in over fadeInFrames and run through the high-pass sections with per-channel
 * state. Filter state and fade position carry across calls, so the verdict does not depend on how
 * the stream is split. getVerdict then compares the two integrated loudnesses.
 */
#include "ProgrammeContent.h"

#include <cmath>
#include <numbers>

namespace
{
// A fourth-order Butterworth high-pass as two sections.
constexpr double butterworthQs[] = {0.5411961001461970, 1.3065629648763766};
} // namespace

// (sampleRate + 5) / 10 rounds a tenth of the rate to the nearest frame: at 44100 Hz that is 4410,
// so minFrames is 17640, which is 0.4 s.
ProgrammeContent::ProgrammeContent(int channels, int sampleRate)
    : numChannels(channels), minFrames(4LL * ((sampleRate + 5) / 10)),
      fadeInFrames(static_cast<long long>(fadeInSeconds * sampleRate)),
      whole(channels, sampleRate, LoudnessMeter::Scope::integratedOnly),
      audible(channels, sampleRate, LoudnessMeter::Scope::integratedOnly)
{
    for (const double q : butterworthQs)
        highPass.push_back(plexon::cookbook::highPass(audibleFromHz, q, sampleRate));
    // Channel-major layout: the state for channel c and section s is at c * sections + s.
    states.resize(static_cast<size_t>(numChannels) * highPass.size());
}

void ProgrammeContent::add(const double* interleaved, int numFrames)
{
    if (numFrames <= 0)
        return;
    const auto count = static_cast<size_t>(numFrames) * static_cast<size_t>(numChannels);
    // The first frame fixes each channel's reference value for the constant test.
    if (frames == 0)
        firstSamples.assign(interleaved, interleaved + numChannels);
    for (size_t i = 0; i < count; ++i)
    {
        allZero = allZero && interleaved[i] == 0.0;
        allConstant = allConstant && interleaved[i] == firstSamples[i % static_cast<size_t>(numChannels)];
    }
    whole.add(interleaved, numFrames);

    filtered.assign(interleaved, interleaved + count);
    for (size_t i = 0; i < count; ++i)
    {
        const size_t c = i % static_cast<size_t>(numChannels);
        const long long frame = frames + static_cast<long long>(i / static_cast<size_t>(numChannels));
        // The gain rises from 0 at frame 0 towards 1 at fadeInFrames and is exactly 0.5 halfway;
        // later frames pass unscaled.
        if (frame < fadeInFrames)
            filtered[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(frame) / fadeInFrames);
        for (size_t s = 0; s < highPass.size(); ++s)
            filtered[i] = plexon::directFormIStep(highPass[s], filtered[i], states[c * highPass.size() + s]);
    }
    audible.add(filtered.data(), numFrames);
    frames += numFrames;
}

ProgrammeContent::Verdict ProgrammeContent::getVerdict() const
{
    if (frames < minFrames)
        return Verdict::tooShort;
    const double wholeLufs = whole.getIntegratedLufs();
    // A non-finite integrated loudness from the raw meter is treated the same as all-zero input.
    if (allZero || !std::isfinite(wholeLufs))
        return Verdict::silent;
    if (allConstant)
        return Verdict::dcOnly;
    const double audibleLufs = audible.getIntegratedLufs();
    // Example: whole at -23 LUFS puts the bar at -43, so audible at -45 is subAudible while -40
    // would count as programme.
    if (!std::isfinite(audibleLufs) || audibleLufs < wholeLufs - audibleShareLu)
        return Verdict::subAudible;
    return Verdict::programme;
}

std::string ProgrammeContent::explain(Verdict verdict)
{
    switch (verdict)
    {
    case Verdict::programme:
        return {};
    case Verdict::tooShort:
        return "the programme is too short to measure (under 0.4 s, one gating block)";
    case Verdict::silent:
        return "the programme is silent (no loudness to raise)";
    case Verdict::dcOnly:
        return "the programme is a constant (DC) offset with no sound to raise";
    case Verdict::subAudible:
        return "the programme has no sound above 20 Hz (only DC or sub-audible content) to raise";
    }
    // Reached only for a value outside the enumerators.
    return {};
}
