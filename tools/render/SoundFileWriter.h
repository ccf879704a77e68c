#pragma once

#include "AudioFileFormat.h"
#include "OfflineRenderer.h"
#include "TpdfDither.h"

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <vector>

// Writes an audio file safely: everything goes to a temporary file (mode 0600) in the output's
// folder, and only commit() gives it the usual permissions and renames it over the output. A
// writer destroyed without commit() removes the temporary file, so a failed render leaves neither
// a half-written output nor a stray file.
//
// Integer formats are quantised here with TPDF dither (one independent generator per channel,
// seeded from ditherSeed) and saturated at full scale (integer full scale = 2^(bits-1) per 1.0);
// float and Vorbis output is written as it comes.
class SoundFileWriter : public OfflineRenderer::Sink
{
public:
    // Throws std::runtime_error when the format cannot hold this rate or channel count or the
    // temporary file cannot be created.
    SoundFileWriter(const std::filesystem::path& outputPath, const OutputFormat& format, int numChannels,
                    int sampleRate, uint64_t ditherSeed, mode_t umaskBits);
    ~SoundFileWriter() override;

    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    void write(const double* interleaved, int numFrames) override;

    // Finishes the file, flushes it to disk and renames it to the output path.
    void commit();

    // Samples that were beyond integer full scale and were saturated.
    int64_t getClippedSamples() const { return clippedSamples; }
    const std::filesystem::path& getTemporaryPath() const { return temporaryPath; }

private:
    void closeAndRemove() noexcept;

    std::filesystem::path outputPath;
    std::filesystem::path temporaryPath;
    OutputFormat format;
    int numChannels;
    mode_t umaskBits;
    int fd = -1;
    SNDFILE* file = nullptr;
    bool committed = false;
    std::vector<TpdfDither> dither; // one per channel, integer formats only
    std::vector<int> quantised;     // interleaved, left-justified in 32 bits as libsndfile expects
    std::vector<double> flushed;    // interleaved, float formats: subnormal floats set to zero
    int64_t clippedSamples = 0;
};
