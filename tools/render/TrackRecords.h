#pragma once

#include "RenderPlan.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

// The records of a catalogue run: one small JSON file per manifest line in the records folder
// (track-000012.json for line 12), written atomically when the track ends. A record holds the
// track's key (its input's path, size and modification time, its output, its settings and the
// program's version), when and where it was made, and either the report's figures with the
// output's SHA-256 or the error. A track is done when its record has the key it has now and its
// output still has that checksum, so a rerun after a crash redoes only what is unfinished.
// Threads: one object per command; write() may be called from one thread at a time.
class TrackRecords
{
public:
    // Creates the folder (and its parents) when missing; throws std::runtime_error when it cannot.
    explicit TrackRecords(std::filesystem::path folder);

    // The key of a planned track as it stands now; albumKey ties an album's tracks to the album's
    // membership, since each track's gain depends on all of them.
    static nlohmann::ordered_json keyOf(const PlannedTrack& track, std::optional<double> targetLufs,
                                        const std::string& albumId, const std::string& albumKey);
    // A digest of an album's members' keys, in manifest order.
    static std::string albumKeyOf(const std::vector<nlohmann::ordered_json>& memberKeys);

    std::filesystem::path pathFor(size_t line) const;
    // The record of a line, or empty when there is none or it cannot be read as one.
    std::optional<nlohmann::ordered_json> read(size_t line) const;
    // Throws std::runtime_error when the record cannot be written.
    void write(size_t line, const nlohmann::ordered_json& record) const;

    // The record is of this key, succeeded, and its output is still there: with verifyChecksum,
    // with the recorded SHA-256; without, with the recorded size.
    static bool isDone(const nlohmann::ordered_json& record, const nlohmann::ordered_json& key, bool verifyChecksum);

    const std::filesystem::path& getFolder() const { return folder; }

private:
    std::filesystem::path folder;
};

// The SHA-256 of a file's bytes in hex; throws std::runtime_error when it cannot be read.
std::string sha256OfFile(const std::filesystem::path& path);

// UTC time as "2026-12-13T20:31:05.123Z".
std::string isoTime(std::chrono::system_clock::time_point time);
