#pragma once

#include "EngineSettings.h"
#include "GatingBlocks.h"
#include "LoudnessMeter.h"
#include "LoudnessSearch.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ReportCurves;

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
    // How the input gain was found for a loudness target of this file alone; empty without one.
    std::optional<LoudnessSearchResult> loudnessTarget;
    // The gating blocks behind inputLevels and outputLevels, to measure several files as one programme.
    GatingBlocks inputBlocks;
    GatingBlocks outputBlocks;
    // The curves of the HTML page, when the request asked for them.
    std::shared_ptr<const ReportCurves> inputCurves;
    std::shared_ptr<const ReportCurves> outputCurves;

    double getDurationSeconds() const { return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0; }
    // Seconds of audio per second of processing; 0 when nothing was timed.
    double getRealTimeFactor() const;
};

// A few aligned lines for a person, ending with a newline.
std::string formatReportText(const RenderReport& report);

// The report as a JSON object. Figures are rounded to the places they are measured to; non-finite
// levels (silence) are null.
nlohmann::ordered_json reportJson(const RenderReport& report);

// A loudness search as JSON: target, gain, passes, whether it was reached and why not
// (unreachableReason, null when reached), and the final loudness and true peak of the master.
nlohmann::ordered_json loudnessTargetJson(const LoudnessSearchResult& search, const LoudnessFigures& final);

// One line "Target   -14.0 LUFS reached: ..." for the text report, ending with a newline.
std::string formatLoudnessTargetText(const LoudnessSearchResult& search, const LoudnessFigures& final);

// JSON on one line, no newline; bytes of file names that are not UTF-8 become U+FFFD.
std::string formatJson(const nlohmann::ordered_json& json);
