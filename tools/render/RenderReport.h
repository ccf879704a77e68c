#pragma once

#include "EngineSettings.h"
#include "LoudnessMeter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What one render did and measured, for the text and JSON reports.
struct RenderReport
{
    std::string inputPath;
    std::string outputPath;
    std::string inputFormat;  // "WAV 16-bit"
    std::string outputFormat; // "FLAC 24-bit"
    bool dithered = false;
    int sampleRate = 0;
    int channels = 0;
    int64_t frames = 0;
    EngineSettings settings;
    int latencySamples = 0;
    LoudnessFigures inputLevels;
    LoudnessFigures outputLevels;
    int64_t nonFiniteSamples = 0;
    int64_t clippedSamples = 0;
    double processingSeconds = 0.0; // wall clock from engine construction to the renamed output
    std::vector<std::string> warnings;

    double getDurationSeconds() const { return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0; }
    // Seconds of audio per second of processing; 0 when nothing was timed.
    double getRealTimeFactor() const;
};

// A few aligned lines for a person, ending with a newline.
std::string formatReportText(const RenderReport& report);

// One JSON object on one line, no newline. Non-finite levels (silence) are written as null.
std::string formatReportJson(const RenderReport& report);

// text as a JSON string literal, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(std::string_view text);

// A JSON number with `decimals` places, or null when not finite.
std::string jsonNumber(double value, int decimals);
