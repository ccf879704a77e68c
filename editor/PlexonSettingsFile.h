#pragma once

#include <cstddef>
#include <string>

// The editor's per-user settings file: one JSON object (despite the ".ini" name) holding
// "zoomlevel" (integer) and "suppressintro" (boolean). Every change rewrites the whole file,
// read-modify-write under an advisory lock on its folder (so two instances writing at once lose
// nothing), compact with the keys in ascending order, through a temporary file that is renamed
// over the old one, so a crash never leaves a half-written file. A symbolic link stays: the write
// replaces the file it points to. Missing folders are created (user access only) by the first
// write, never by a read.
// Only a regular file of at most maxFileBytes, nested at most maxNesting deep, is read; anything
// else (a device, a FIFO, a huge or deeply nested file), a missing, empty or unparsable file, or
// one whose top level is not an object reads as holding no keys. The next write replaces it by an
// object with the one key, except where the path leads to something other than a regular file,
// which is never written. Message thread.
class PlexonSettingsFile
{
public:
    static constexpr const char* zoomLevelKey = "zoomlevel";
    static constexpr const char* suppressIntroKey = "suppressintro";
    // A real file is a few dozen bytes and two levels deep.
    static constexpr std::size_t maxFileBytes = 64 * 1024;
    static constexpr int maxNesting = 16;

    // The per-user settings folder, ending in '/': $XDG_CONFIG_HOME (an unset, empty or relative
    // one means ~/.config), then "Marvane Audio/Marvane Plexon/". Creates nothing: the first
    // write creates the folder.
    static std::string composeSettingsFolder();
    // The editor's settings file: composeSettingsFolder() + "config.ini".
    static std::string defaultPath();

    // Raises plexon::AssertionFailureException when path is empty.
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
