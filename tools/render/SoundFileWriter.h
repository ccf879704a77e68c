#pragma once

#include "AudioFileFormat.h"
#include "OfflineRenderer.h"
#include "OutputDestination.h"
#include "TpdfDither.h"

#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

// Writes an audio file safely: everything goes to a temporary file (mode 0600) in the output's
// folder, and only commit() gives it the usual permissions and renames it over the output. A
// writer destroyed without commit() removes the temporary file, so a failed render leaves neither
// a half-written output nor a stray file. An output that is a symbolic link is written through to
// its final target the same way, and stays a link.
//
// A streamed output (see OutputDestination: "-", a FIFO, a character device) gets the audio
// directly as it is rendered. It is never replaced or removed, also not when the render fails;
// its reader then sees the stream end early.
//
// Integer formats are quantised here with TPDF dither (one independent generator per channel,
// seeded from ditherSeed) and saturated at full scale (integer full scale = 2^(bits-1) per 1.0);
// float and Vorbis output is written as it comes.
class SoundFileWriter : public OfflineRenderer::Sink
{
public:
    // Throws std::runtime_error when the format cannot hold this rate or channel count, the output is
    // a kind of file that must not be written (see OutputDestination::resolve) or the temporary file
    // or stream cannot be opened. A FIFO without a reader is waited for, asking keepWaiting every
    // few milliseconds; its false ends the wait with RenderCancelled.
    SoundFileWriter(const std::filesystem::path& outputPath, const OutputFormat& format, int numChannels,
                    int sampleRate, uint64_t ditherSeed, mode_t umaskBits,
                    const std::function<bool()>& keepWaiting = {});
    ~SoundFileWriter() override;

    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    void write(const double* interleaved, int numFrames) override;

    // Finishes the file, flushes it to disk and renames it to the output path; a stream is finished
    // and closed.
    void commit();

    // Samples that were beyond integer full scale and were saturated.
    int64_t getClippedSamples() const { return clippedSamples; }
    // Empty for a streamed output.
    const std::filesystem::path& getTemporaryPath() const { return temporaryPath; }

private:
    void openTemporaryFile();
    void openStream(const std::function<bool()>& keepWaiting);
    void writeStreamHeader(const std::vector<unsigned char>& header);
    void closeAndRemove() noexcept;

    std::filesystem::path outputPath;
    OutputDestination destination;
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

// True when `output` receives the audio as a stream rather than as a stored file: "-" (standard
// output), a FIFO or a character device, also behind symbolic links. Such an output has no file to
// checksum or read back, and with "-" standard output carries nothing but the audio.
bool isStreamedOutput(const std::filesystem::path& output);

// True when the audio for `output` goes to this process's standard output: "-", or a name that
// leads to the same pipe or device (/dev/stdout). Nothing else may then be printed there.
bool writesToStandardOutput(const std::filesystem::path& output);
