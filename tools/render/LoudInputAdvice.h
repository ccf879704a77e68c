#pragma once

#include "LoudnessMeter.h"

#include <optional>
#include <string>

// Advice for an input that was loud and dense before the engine touched it, such as a master
// mastered again: the engine raises it further and squeezes its peaks, which a listener hears as
// flatter and a streaming service turns down anyway. A loudness target avoids both.
class LoudInputAdvice
{
public:
    // Above this the input already plays at streaming loudness.
    static constexpr double loudInputLufs = -14.0;
    // True peak minus integrated loudness below this: already limited. Unmastered mixes measure
    // 14 to 19 dB, their first masters 11 to 16 dB.
    static constexpr double densePeakToLoudnessDb = 12.0;
    // A dense input warns only when the engine takes at least this much more of its peaks.
    static constexpr double squeezedPeakToLoudnessDb = 1.5;
    // A rise smaller than this is no harm worth a warning.
    static constexpr double noticeableRiseLu = 1.0;

    // The warning for a render without a loudness target, or nothing when the input was a normal
    // mix, a dense one the engine only raised, or the output is not noticeably louder. Silent input (non-finite loudness) gets nothing.
    static std::optional<std::string> warningFor(const LoudnessFigures& input, const LoudnessFigures& output);
};
