#pragma once

#include "RenderReport.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The report of a render as one self-contained web page: a summary table of the JSON report's
// figures (each cell's data-key names the JSON key, its text is the number as the JSON prints it),
// the JSON report itself, SVG charts of loudness, gain, spectrum and waveform, and an A/B player
// of the input and the output. Style, script and charts are inline; the only links are the two
// audio files, relative to the page's folder, and left out when a file cannot be reached (a stream).
//
// The charts need the curves a render gathers when RenderRequest::collectCurves is set; without
// them the charts are drawn empty.
namespace HtmlReport
{
// One file's page, to be written at `pageFile`; `targetLufs` draws the target on the loudness chart.
std::string page(const RenderReport& report, const std::filesystem::path& pageFile,
                 std::optional<double> targetLufs = std::nullopt);

// What the index keeps of a file: enough for its row and its curve on the tracks chart, so that
// the file's report can go as soon as its page is written.
struct IndexEntry
{
    std::string input;
    std::string pageName; // beside the index; empty when the file failed
    nlohmann::ordered_json figures; // reportJson; unused when it failed
    std::string error;
    std::vector<double> shortTermLufs; // decimated
    double pointSeconds = 0.1;         // time between two points of shortTermLufs
};

IndexEntry indexEntry(const RenderReport& report, const std::string& pageName);
IndexEntry failedIndexEntry(const std::string& input, const std::string& error);

// The batch's index: one row per file linking its page, the album's figures (albumJson) when
// there is an album, and every file's short-term loudness on one chart.
std::string indexPage(const std::vector<IndexEntry>& entries, const std::optional<nlohmann::ordered_json>& album);

// `path` relative to `folder`, each segment percent-encoded for an href; empty when the file does
// not exist as a regular file.
std::string relativeHref(const std::filesystem::path& path, const std::filesystem::path& folder);
} // namespace HtmlReport
