/*
 * Builds the one warning sentence for a render whose input already played loud, or was dense and
 * got squeezed further, and came out noticeably louder; otherwise it gives nothing.
 * Peak-to-loudness, true peak minus integrated loudness, drives both the decision and the wording,
 * compared before and after the engine.
 */
#include "LoudInputAdvice.h"

#include <cmath>
#include <cstdio>

namespace
{
double peakToLoudness(const LoudnessFigures& f)
{
    return f.truePeakDbtp - f.integratedLufs;
}

std::string oneDecimal(double value)
{
    char text[32];
    // Adding 0.0 turns a negative zero into a positive one, so a rounded figure never prints as
    // "-0.0".
    std::snprintf(text, sizeof(text), "%.1f", value + 0.0);
    return text;
}
} // namespace

std::optional<std::string> LoudInputAdvice::warningFor(const LoudnessFigures& input, const LoudnessFigures& output)
{
    // Silence measures -infinity, and any difference taken with a non-finite figure would be
    // meaningless, so one such figure means no warning.
    const double values[] = {input.integratedLufs, input.truePeakDbtp, output.integratedLufs, output.truePeakDbtp};
    for (const double value : values)
        if (!std::isfinite(value))
            return std::nullopt;

    // Example: input -9 LUFS with peak -1 dBTP gives 8 dB (loud and dense); output -7 LUFS with
    // peak -1 dBTP gives 6 dB, so rise 2 LU and plrLost 2 dB, and it warns "loud and dense ... 2.0
    // LU louder and 2.0 dB denser".
    const double inputPlr = peakToLoudness(input);
    const bool loud = input.integratedLufs > loudInputLufs;
    const bool dense = inputPlr < densePeakToLoudnessDb;
    const double rise = output.integratedLufs - input.integratedLufs;
    // Positive when the output's peaks sit closer to its loudness than the input's did.
    const double plrLost = inputPlr - peakToLoudness(output);
    // A dense but quiet input that is only raised keeps its peaks: no harm done.
    if (!(loud || (dense && plrLost >= squeezedPeakToLoudnessDb)) || rise < noticeableRiseLu)
        return std::nullopt;

    std::string text = "the input was already ";
    text += loud && dense ? "loud and dense" : loud ? "loud" : "dense";
    text += " (" + oneDecimal(input.integratedLufs) + " LUFS, peak-to-loudness " + oneDecimal(inputPlr)
            + " dB): the master is " + oneDecimal(rise) + " LU louder";
    // Below 0.05 the loss would print as "0.0", or it is a gain, so the clause is left out.
    if (plrLost >= 0.05)
        text += " and " + oneDecimal(plrLost) + " dB denser";
    text += " (peak-to-loudness " + oneDecimal(inputPlr) + " -> " + oneDecimal(peakToLoudness(output)) + " dB";
    if (std::isfinite(input.loudnessRangeLu) && std::isfinite(output.loudnessRangeLu))
        text += ", loudness range " + oneDecimal(input.loudnessRangeLu) + " -> " + oneDecimal(output.loudnessRangeLu)
                + " LU";
    text += "); --target streaming keeps it at -14 LUFS";
    return text;
}
