#pragma once

#include "EngineSettings.h"
#include "LoudnessMeter.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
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

// The report as a JSON object. Figures are rounded to the places they are measured to; non-finite
// levels (silence) are null.
nlohmann::ordered_json reportJson(const RenderReport& report);

// JSON on one line, no newline; bytes of file names that are not UTF-8 become U+FFFD.
std::string formatJson(const nlohmann::ordered_json& json);
