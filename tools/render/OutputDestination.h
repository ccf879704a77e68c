#pragma once

#include <filesystem>

// Where an output path sends the audio. A regular file (or a name not yet taken) is stored: written
// beside it and renamed over it when complete. A FIFO, a character device or "-" (standard output)
// receives the audio as a stream, directly, and is never replaced or removed. Symbolic links are
// followed to their final target, so a link stays a link and its target gets the audio.
struct OutputDestination
{
    enum class Kind
    {
        storedFile,
        device,         // a FIFO or a character device, opened for writing as it is
        standardOutput, // "-", or a FIFO or device that is standard output's own (/dev/stdout)
    };

    Kind kind = Kind::storedFile;
    // For a stored file, the final target of its links: the name the finished file is renamed to (it
    // need not exist yet). For a stream, the output as given.
    std::filesystem::path target;

    bool isStreamed() const { return kind != Kind::storedFile; }

    // Throws std::runtime_error, naming the output, for what must never be written, replaced or
    // removed (a folder, a socket, a block device), and for a link chain that loops.
    static OutputDestination resolve(const std::filesystem::path& output);
};
