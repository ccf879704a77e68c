#pragma once

#include "OfflineRenderer.h"

#include <sndfile.h>

#include <cstdint>
#include <filesystem>

// An audio file opened for reading through libsndfile, delivering normalised doubles
// (integer full scale = +-1.0; float files as stored).
class SoundFileReader : public OfflineRenderer::Source
{
public:
    // Throws std::runtime_error when the file cannot be opened or decoded; the text leaves naming the
    // file to the caller.
    explicit SoundFileReader(const std::filesystem::path& path);
    ~SoundFileReader() override;

    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    int getNumChannels() const override { return info.channels; }
    double getSampleRate() const override { return info.samplerate; }
    int64_t getNumFrames() const { return info.frames; }
    // The libsndfile format code (major type | subtype).
    int getFormat() const { return info.format; }

    // Throws std::runtime_error when decoding fails part-way.
    int read(double* interleaved, int maxFrames) override;

private:
    std::filesystem::path path;
    SF_INFO info{};
    SNDFILE* file = nullptr;
};
