#include "RenderReport.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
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

std::string padLeft(const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// m:ss.ss, or h:mm:ss.ss from one hour on.
std::string formatDuration(double seconds)
{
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
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

std::string levelsJson(const LoudnessFigures& f)
{
    return "{\"integratedLufs\":" + jsonNumber(f.integratedLufs, 2) + ",\"loudnessRangeLu\":"
           + jsonNumber(f.loudnessRangeLu, 2) + ",\"truePeakDbtp\":" + jsonNumber(f.truePeakDbtp, 2)
           + ",\"samplePeakDbfs\":" + jsonNumber(f.samplePeakDbfs, 2) + "}";
}

const char* jsonBool(bool value)
{
    return value ? "true" : "false";
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is malformed.
size_t utf8SequenceLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned minimum = 0;
    unsigned codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, minimum = 0x80, codePoint = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, minimum = 0x800, codePoint = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
    else
        return 0;
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
    {
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}
} // namespace

double RenderReport::getRealTimeFactor() const
{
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
    text += std::string(23, ' ') + "input    output\n";
    const auto row = [&](const char* name, double in, double out, const char* unit) {
        text += std::string("  ") + name + padLeft(fixed(in, 1), 26 - std::char_traits<char>::length(name))
                + padLeft(fixed(out, 1), 10) + "  " + unit + "\n";
    };
    row("Integrated loudness", r.inputLevels.integratedLufs, r.outputLevels.integratedLufs, "LUFS");
    row("Loudness range", r.inputLevels.loudnessRangeLu, r.outputLevels.loudnessRangeLu, "LU");
    row("True peak", r.inputLevels.truePeakDbtp, r.outputLevels.truePeakDbtp, "dBTP");
    row("Sample peak", r.inputLevels.samplePeakDbfs, r.outputLevels.samplePeakDbfs, "dBFS");
    const double latencyMs = r.sampleRate > 0 ? 1000.0 * r.latencySamples / r.sampleRate : 0.0;
    text += "Latency  " + std::to_string(r.latencySamples) + " samples (" + fixed(latencyMs, 2)
            + " ms), compensated\n";
    text += "Speed    " + fixed(r.getRealTimeFactor(), 1) + "x real time (" + fixed(r.processingSeconds, 2) + " s)\n";
    return text;
}

std::string formatReportJson(const RenderReport& r)
{
    std::string warnings = "[";
    for (size_t i = 0; i < r.warnings.size(); ++i)
    {
        if (i > 0)
            warnings += ",";
        warnings += jsonString(r.warnings[i]);
    }
    warnings += "]";

    return "{\"inputFile\":" + jsonString(r.inputPath) + ",\"outputFile\":" + jsonString(r.outputPath)
           + ",\"inputFormat\":" + jsonString(r.inputFormat) + ",\"outputFormat\":" + jsonString(r.outputFormat)
           + ",\"dithered\":" + jsonBool(r.dithered) + ",\"sampleRate\":" + std::to_string(r.sampleRate)
           + ",\"channels\":" + std::to_string(r.channels) + ",\"frames\":" + std::to_string(r.frames)
           + ",\"durationSeconds\":" + jsonNumber(r.getDurationSeconds(), 3) + ",\"settings\":{\"inputGainDb\":"
           + jsonNumber(r.settings.inputGainDb, 3) + ",\"outputGainDb\":" + jsonNumber(r.settings.outputGainDb, 3)
           + ",\"highResolution\":" + jsonBool(r.settings.highResolution)
           + ",\"processingEnabled\":" + jsonBool(r.settings.processingEnabled)
           + "},\"latencySamples\":" + std::to_string(r.latencySamples) + ",\"input\":" + levelsJson(r.inputLevels)
           + ",\"output\":" + levelsJson(r.outputLevels) + ",\"nonFiniteSamples\":"
           + std::to_string(r.nonFiniteSamples) + ",\"clippedSamples\":" + std::to_string(r.clippedSamples)
           + ",\"processingSeconds\":" + jsonNumber(r.processingSeconds, 3)
           + ",\"realTimeFactor\":" + jsonNumber(r.getRealTimeFactor(), 1) + ",\"warnings\":" + warnings + "}";
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();)
    {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch < 0x80)
        {
            switch (ch)
            {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (ch < 0x20 || ch == 0x7F)
                    {
                        char escaped[8];
                        std::snprintf(escaped, sizeof(escaped), "\\u%04x", ch);
                        out += escaped;
                    }
                    else
                        out += static_cast<char>(ch);
            }
            ++i;
            continue;
        }
        if (const size_t length = utf8SequenceLength(text, i); length > 0)
        {
            out.append(text.substr(i, length));
            i += length;
        }
        else
        {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string jsonNumber(double value, int decimals)
{
    if (!std::isfinite(value))
        return "null";
    std::string text = fixed(value, decimals);
    if (text.find_first_not_of("-0.") == std::string::npos)
        text = decimals > 0 ? "0." + std::string(static_cast<size_t>(decimals), '0') : "0"; // no "-0.00"
    return text;
}
