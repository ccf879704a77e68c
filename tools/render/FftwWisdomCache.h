#pragma once

#include <filesystem>
#include <string>

// Keeps what FFTW learns across runs. The engine plans its per-block transforms by timing
// candidate algorithms (FFTW_MEASURE), which costs most of an engine's construction the first
// time each size is seen in a process; with the wisdom of an earlier run, planning is a lookup.
//
// The file lives per user under $XDG_CACHE_HOME (default ~/.cache), in a folder created 0700. It is
// read only when it is a regular file of the user's own, and written whole into a temporary file
// beside it and renamed, so a crash or a concurrent run never leaves a torn file. Failures are
// silent: without a cache the renderer is only slower.
// Threads: FFTW's planner is not thread-safe; load and save while no other thread plans.
class FftwWisdomCache
{
public:
    // $XDG_CACHE_HOME/marvane-plexon/fftw-wisdom, or under ~/.cache; empty when neither is known.
    static std::filesystem::path defaultFile();

    explicit FftwWisdomCache(std::filesystem::path file);

    // Imports the file's wisdom into FFTW when there is one; true when it did.
    bool load();

    // Writes FFTW's wisdom to the file when it differs from what load() found.
    void saveIfChanged();

private:
    std::filesystem::path file;
    std::string loaded;
};
