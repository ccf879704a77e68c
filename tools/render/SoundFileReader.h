#pragma once

#include "InputStream.h"
#include "OfflineRenderer.h"

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// An audio file opened for reading through libsndfile, delivering normalised doubles
// (integer full scale = +-1.0; float files as stored). Works on pipes and FIFOs too, where the
// length may be unknown; a WAV or RF64 header that gives its length as a placeholder (a stream's
// 0 or 0xFFFFFFFF) is read to the end of its data.
//
// Damaged files are read as far as they go: a file shorter than its header says, or one whose
// decoding fails part-way, ends the stream early, and getDamage() says what was lost.
//
// Every wait for input ends soon after *cancelRequested turns true, with RenderCancelled from the
// constructor or read().
class SoundFileReader : public OfflineRenderer::Source
{
public:
    // Throws std::runtime_error when the file cannot be opened or decoded; the text leaves naming the
    // file to the caller.
    explicit SoundFileReader(const std::filesystem::path& path, const std::atomic<bool>* cancelRequested = nullptr);
    ~SoundFileReader() override;

    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    int getNumChannels() const override { return info.channels; }
    double getSampleRate() const override { return info.samplerate; }
    // The length for a progress display: empty when the input cannot tell it in advance (a pipe).
    std::optional<int64_t> getKnownLength() const;
    // The libsndfile format code (major type | subtype).
    int getFormat() const { return info.format; }

    // Throws std::runtime_error only when decoding fails before any audio was read.
    int read(double* interleaved, int maxFrames) override;

    // After the end of the stream: one line saying how the file fell short (frames announced and
    // read, and the decoder's error), or empty for an intact file.
    std::optional<std::string> getDamage() const;

private:
    // Opens libsndfile on the stream from its start, telling it the length reportedLength.
    SNDFILE* openFromStart(SF_INFO& openedInfo);
    void throwIfCancelled() const;
    static sf_count_t virtualLength(void* reader);
    static sf_count_t virtualSeek(sf_count_t offset, int whence, void* reader);
    static sf_count_t virtualRead(void* buffer, sf_count_t bytes, void* reader);
    static sf_count_t virtualTell(void* reader);

    std::unique_ptr<InputStream> stream;
    int64_t reportedLength = 0; // what libsndfile is told the file's length is
    SF_INFO info{};
    SNDFILE* file = nullptr;
    std::optional<int64_t> announcedFrames; // what the header promises, when it says
    int64_t framesRead = 0;
    std::string decodeError;
};
