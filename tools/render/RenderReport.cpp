/*
 * Turns a RenderReport into a text report for a person and a JSON object, and a loudness search
 * into its own text line and JSON block, which both reports embed when the render had a target of
 * its own. Small helpers do the number work: fixed spells out non-finite values and rounded turns
 * them into JSON null, so silent audio with a loudness of minus infinity stays readable in both
 * forms. The final loudness and true peak shown beside a search are taken from the render's output
 * levels, not from its last pass. formatJson writes the result on one line.
 */
#include "RenderReport.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
// Non-finite values are spelled out here, so the text does not depend on how snprintf prints them.
std::string fixed(double value, int decimals)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

std::string signedDb(double value)
{
    std::string text = value >= 0.0 ? "+" : "";
    text += fixed(value, 1);
    text += " dB";
    return text;
}

// Right-aligns text in width; a longer text is returned whole and pushes later columns right
// instead of being cut.
std::string padLeft(const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// m:ss.ss, or h:mm:ss.ss from one hour on.
std::string formatDuration(double seconds)
{
    // Rounding to hundredths first lets carries happen once: 59.996 s becomes 6000 hundredths and
    // "1:00.00", not "0:60.00"; 3725.5 s gives 372550, hours 1, minutes 62 % 60 = 2, seconds 5.50,
    // so "1:02:05.50".
    const long hundredths = std::lround(seconds * 100.0);
    const long hours = hundredths / 360000;
    const long minutes = (hundredths / 6000) % 60;
    const double secs = static_cast<double>(hundredths % 6000) / 100.0;
    char text[64];
    if (hours > 0)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%05.2f", hours, minutes, secs);
    else
        std::snprintf(text, sizeof(text), "%ld:%05.2f", minutes, secs);
    return text;
}

std::string channelWord(int channels)
{
    // 1 gives "mono", 2 "stereo", and any other count, say 6, gives "6 channels".
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

// value rounded to `decimals` places, or null when not finite.
nlohmann::ordered_json rounded(double value, int decimals)
{
    // JSON has no infinity, so silence, measured as minus infinity, becomes null.
    if (!std::isfinite(value))
        return nullptr;
    // With 2 decimals, -23.456 becomes -2345.6, rounds to -2346 and yields -23.46; a value such as
    // -0.0004 at 3 places rounds to -0.0, which the + 0.0 turns into 0.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale + 0.0; // + 0.0: no "-0.0"
}

nlohmann::ordered_json levelsJson(const LoudnessFigures& f)
{
    return {{"integratedLufs", rounded(f.integratedLufs, 2)},
            {"loudnessRangeLu", rounded(f.loudnessRangeLu, 2)},
            {"truePeakDbtp", rounded(f.truePeakDbtp, 2)},
            {"samplePeakDbfs", rounded(f.samplePeakDbfs, 2)}};
}
} // namespace

double RenderReport::getRealTimeFactor() const
{
    // Audio seconds per second of work: 180 s of audio processed in 4 s gives 45; an untimed
    // render gives 0 instead of dividing by zero.
    return processingSeconds > 0.0 ? getDurationSeconds() / processingSeconds : 0.0;
}

std::string formatReportText(const RenderReport& r)
{
    std::string text;
    text += "Input    " + r.inputPath + ": " + r.inputFormat + ", " + std::to_string(r.sampleRate) + " Hz, "
            + channelWord(r.channels) + ", " + formatDuration(r.getDurationSeconds()) + "\n";
    text += "Output   " + r.outputPath + ": " + r.outputFormat + (r.dithered ? ", TPDF dither" : "") + "\n";
    text += "Engine   input gain " + signedDb(r.settings.inputGainDb) + ", output gain "
            + signedDb(r.settings.outputGainDb) + ", " + (r.settings.highResolution ? "high resolution" : "low latency")
            + ", processing " + (r.settings.processingEnabled ? "on" : "off (bypass)") + "\n";
    // Placed so that "input" ends at column 28 and "output" at column 38, where the row lambda
    // puts the figures.
    text += std::string(23, ' ') + "input    output\n";
    // Each figure is padded to end at a fixed column whatever the label's length: 2 + length + (26
    // - length) = 28, so "True peak" (9 characters) gets its input padded to 17; the output ends
    // 10 further.
    const auto row = [&](const char* name, double in, double out, const char* unit) {
        text += std::string("  ") + name + padLeft(fixed(in, 1), 26 - std::char_traits<char>::length(name))
                + padLeft(fixed(out, 1), 10) + "  " + unit + "\n";
    };
    row("Integrated loudness", r.inputLevels.integratedLufs, r.outputLevels.integratedLufs, "LUFS");
    row("Loudness range", r.inputLevels.loudnessRangeLu, r.outputLevels.loudnessRangeLu, "LU");
    row("True peak", r.inputLevels.truePeakDbtp, r.outputLevels.truePeakDbtp, "dBTP");
    row("Sample peak", r.inputLevels.samplePeakDbfs, r.outputLevels.samplePeakDbfs, "dBFS");
    // For example 64 samples at 48000 Hz give 1.33 ms; an unknown sample rate gives 0 rather than
    // a division by zero.
    const double latencyMs = r.sampleRate > 0 ? 1000.0 * r.latencySamples / r.sampleRate : 0.0;
    text += "Latency  " + std::to_string(r.latencySamples) + " samples (" + fixed(latencyMs, 2)
            + " ms), compensated\n";
    text += "Speed    " + fixed(r.getRealTimeFactor(), 1) + "x real time (" + fixed(r.processingSeconds, 2) + " s)\n";
    // The target line appears only when this file had a search of its own.
    if (r.loudnessTarget)
        text += formatLoudnessTargetText(*r.loudnessTarget, r.outputLevels);
    for (const auto& warning : r.warnings)
        text += "Warning  " + warning + "\n";
    return text;
}

std::string formatLoudnessTargetText(const LoudnessSearchResult& s, const LoudnessFigures& final)
{
    // Each pass is listed as gain and measured loudness, with "pass" or "passes" to match, as in
    // "after 2 passes (+0.0 dB -> -17.2, +3.2 dB -> -14.0)"; a target not reached adds an indented
    // line with the reason.
    const size_t passes = s.passes.size();
    std::string text = "Target   " + fixed(s.targetLufs, 1) + " LUFS " + (s.reached ? "reached" : "NOT reached")
                       + ": input gain " + signedDb(s.inputGainDb) + " after " + std::to_string(passes)
                       + (passes == 1 ? " pass" : " passes") + " (";
    for (size_t i = 0; i < passes; ++i)
        text += (i > 0 ? ", " : "") + signedDb(s.passes[i].inputGainDb) + " -> " + fixed(s.passes[i].integratedLufs, 1);
    text += "), master " + fixed(final.integratedLufs, 1) + " LUFS at " + fixed(final.truePeakDbtp, 1) + " dBTP\n";
    if (!s.reached)
        text += "         " + s.unreachableReason + "\n";
    return text;
}

nlohmann::ordered_json loudnessTargetJson(const LoudnessSearchResult& s, const LoudnessFigures& final)
{
    // Gains are kept to 3 places and loudness to 2; unreachableReason is always present, null when
    // the target was reached.
    nlohmann::ordered_json passes = nlohmann::ordered_json::array();
    for (const LoudnessPass& pass : s.passes)
        passes.push_back({{"inputGainDb", rounded(pass.inputGainDb, 3)},
                          {"integratedLufs", rounded(pass.integratedLufs, 2)}});
    return {{"targetLufs", rounded(s.targetLufs, 2)},
            {"reached", s.reached},
            {"unreachableReason", s.reached ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.unreachableReason)},
            {"inputGainDb", rounded(s.inputGainDb, 3)},
            {"passes", passes},
            {"integratedLufs", rounded(final.integratedLufs, 2)},
            {"truePeakDbtp", rounded(final.truePeakDbtp, 2)}};
}

nlohmann::ordered_json reportJson(const RenderReport& r)
{
    // Keys in the order a reader expects them, not sorted.
    nlohmann::ordered_json settings = {{"inputGainDb", rounded(r.settings.inputGainDb, 3)},
                                       {"outputGainDb", rounded(r.settings.outputGainDb, 3)},
                                       {"highResolution", r.settings.highResolution},
                                       {"processingEnabled", r.settings.processingEnabled}};
    // Raw counts such as frames and samples stay exact integers; only measured or derived figures
    // go through rounded.
    nlohmann::ordered_json json = {{"inputFile", r.inputPath},
                                   {"outputFile", r.outputPath},
                                   {"inputFormat", r.inputFormat},
                                   {"outputFormat", r.outputFormat},
                                   {"dithered", r.dithered},
                                   {"sampleRate", r.sampleRate},
                                   {"channels", r.channels},
                                   {"frames", r.frames},
                                   {"durationSeconds", rounded(r.getDurationSeconds(), 3)},
                                   {"settings", settings},
                                   {"latencySamples", r.latencySamples},
                                   {"input", levelsJson(r.inputLevels)},
                                   {"output", levelsJson(r.outputLevels)},
                                   {"nonFiniteSamples", r.nonFiniteSamples},
                                   {"clippedSamples", r.clippedSamples},
                                   {"processingSeconds", rounded(r.processingSeconds, 3)},
                                   {"realTimeFactor", rounded(r.getRealTimeFactor(), 1)},
                                   {"warnings", r.warnings}};
    // Without a target of its own the key is left out, not set to null.
    if (r.loudnessTarget)
        json["loudnessTarget"] = loudnessTargetJson(*r.loudnessTarget, r.outputLevels);
    return json;
}

std::string formatJson(const nlohmann::ordered_json& json)
{
    // An indent of -1 gives one line with no newlines; ensure_ascii false keeps UTF-8 as it is;
    // the replace handler turns bytes that are not valid UTF-8 into U+FFFD instead of letting dump
    // throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
