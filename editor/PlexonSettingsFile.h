#pragma once

#include <string>

// The editor's per-user settings file: one JSON object (despite the ".ini" name) holding
// "zoomlevel" (integer) and "suppressintro" (boolean). Every change rewrites the whole file,
// read-modify-write, compact with the keys in ascending order, through a temporary file that is
// renamed over the old one, so a crash never leaves a half-written file. A missing, empty or
// unparsable file, or one whose top level is not an object, reads as holding no keys; the next
// write replaces it by an object with the one key. Message thread.
class PlexonSettingsFile
{
public:
    static constexpr const char* zoomLevelKey = "zoomlevel";
    static constexpr const char* suppressIntroKey = "suppressintro";

    // Raises QVLibrary::AssertionFailureException when path is empty.
    explicit PlexonSettingsFile(std::string path);

    // The key's number converted to an integer; fallback when the key is absent or not a number.
    int readInteger(const char* key, int fallback) const;
    // True only when the key holds the boolean true.
    bool readFlag(const char* key) const;

    // Store one key, keeping the others. Returns false when the file could not be written; the
    // editor then works on with its current state.
    bool writeInteger(const char* key, int value) const;
    bool writeFlag(const char* key, bool value) const;

    const std::string& getPath() const noexcept { return path; }

private:
    std::string path;
};
