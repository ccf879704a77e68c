#pragma once

#include "AudioFileFormat.h"
#include "EngineSettings.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One track of a catalogue manifest: a line of JSON Lines such as
//   {"input": "mixes/01.wav", "output": "masters/01.flac", "album": "a1", "target": "streaming"}
// with the optional keys "album", "target" (a named target) or "targetLufs", "inputGain",
// "outputGain", "highResolution" and "bits" (16, 24 or "32f"). Keys a line leaves out take the
// command line's values. Relative paths are relative to the manifest's folder.
struct ManifestTrack
{
    size_t line = 0; // 1-based line number in the manifest, the track's identity in the records
    std::filesystem::path input;
    std::filesystem::path output;
    std::string album; // empty: a single track
    std::optional<double> targetLufs;
    EngineSettings settings;
    std::optional<BitDepth> bitDepth;
    std::string error; // a line that cannot be rendered as written: why, and nothing else is set
};

struct ManifestDefaults
{
    EngineSettings settings;
    std::optional<BitDepth> bitDepth;
    std::optional<double> targetLufs;
};

// Every non-blank line of the manifest, in order. A line that is not a valid track is returned with
// its error, so that one bad line does not stop a catalogue. Throws std::runtime_error when the
// manifest itself cannot be read (missing, a folder, not text, larger than maxManifestBytes).
std::vector<ManifestTrack> readManifest(const std::filesystem::path& manifest, const ManifestDefaults& defaults);

// One line, for tests and readManifest; `folder` resolves relative paths.
ManifestTrack parseManifestLine(const std::string& text, size_t line, const std::filesystem::path& folder,
                                const ManifestDefaults& defaults);

constexpr size_t maxManifestLineBytes = 64 * 1024;
