#include "SoundFileWriter.h"

#include "StreamHeader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
// How often a FIFO is asked whether its reader has come.
constexpr std::chrono::milliseconds readerPollInterval{20};

std::string systemError()
{
    return std::strerror(errno);
}
} // namespace

SoundFileWriter::SoundFileWriter(const std::filesystem::path& path, const OutputFormat& outputFormat, int channels,
                                 int sampleRate, uint64_t ditherSeed, mode_t umask,
                                 const std::function<bool()>& keepWaiting)
    : outputPath(path), destination(OutputDestination::resolve(path)), format(outputFormat), numChannels(channels),
      umaskBits(umask)
{
    SF_INFO info{};
    info.channels = numChannels;
    info.samplerate = sampleRate;
    info.format = format.getSndfileFormat();
    if (!sf_format_check(&info))
        throw std::runtime_error(format.describe() + " cannot store " + std::to_string(numChannels)
                                 + " channel(s) at " + std::to_string(sampleRate) + " Hz");

    if (destination.isStreamed())
    {
        openStream(keepWaiting);
        if (needsStreamHeader(format.container))
        {
            writeStreamHeader(makeStreamHeader(format, numChannels, sampleRate));
            info.format = streamSampleFormat(format);
        }
    }
    else
        openTemporaryFile();

    file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr)
    {
        const std::string reason = sf_strerror(nullptr);
        closeAndRemove();
        throw std::runtime_error("cannot write '" + outputPath.string() + "': " + reason);
    }
    // The PEAK chunk of float WAV and AIFF files carries the time of writing: without it the same
    // input masters to the same bytes on any machine, at any time.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    if (format.container == OutputContainer::oggVorbis)
    {
        // 0 is the best quality, 1 the smallest file; 0.3 is a transparent setting for masters.
        double compression = 0.3;
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof(compression));
    }

    if (format.isInteger())
        for (int c = 0; c < numChannels; ++c)
            // Not seed + c: the generator steps by a constant, so additive seeds would only shift
            // one sequence; a multiplied XOR puts the channels far apart on its cycle.
            dither.emplace_back(ditherSeed ^ (0xD1B54A32D192ED03ull * static_cast<uint64_t>(c + 1)));
}

SoundFileWriter::~SoundFileWriter()
{
    if (!committed)
        closeAndRemove();
}

void SoundFileWriter::write(const double* interleaved, int numFrames)
{
    const size_t count = static_cast<size_t>(numFrames) * static_cast<size_t>(numChannels);
    sf_count_t written = 0;
    if (format.isInteger())
    {
        const int bits = format.getIntegerBits();
        const double fullScale = std::ldexp(1.0, bits - 1);
        const double maxCode = fullScale - 1.0;
        const int shift = 32 - bits;
        quantised.resize(count);
        for (size_t i = 0; i < count; ++i)
        {
            const size_t channel = i % static_cast<size_t>(numChannels);
            // Clamped before rounding, so every value has a defined code: NaN (which the renderer
            // never lets through) becomes silence, infinities saturate.
            double scaled = interleaved[i] * fullScale + dither[channel].next();
            if (std::isnan(scaled))
                scaled = 0.0;
            if (scaled >= maxCode + 0.5 || scaled < -fullScale - 0.5)
            {
                ++clippedSamples;
                scaled = std::clamp(scaled, -fullScale, maxCode);
            }
            const double code = std::floor(scaled + 0.5);
            // Left-justified: libsndfile keeps the top `bits` bits of an int sample.
            quantised[i] = static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(code)) << shift);
        }
        written = sf_writef_int(file, quantised.data(), numFrames);
    }
    else
    {
        // Values below the smallest normal float would be stored as subnormals, which slow down
        // every program that reads the file; at -758 dBFS they are silence.
        flushed.assign(interleaved, interleaved + count);
        for (double& x : flushed)
            if (std::abs(x) < std::numeric_limits<float>::min())
                x = 0.0;
        written = sf_writef_double(file, flushed.data(), numFrames);
    }
    if (written != numFrames)
        throw std::runtime_error("cannot write '" + outputPath.string() + "': " + sf_strerror(file));
}

void SoundFileWriter::commit()
{
    const int closeError = sf_close(file);
    file = nullptr;
    if (closeError != SF_ERR_NO_ERROR)
    {
        closeAndRemove();
        throw std::runtime_error("cannot finish '" + outputPath.string() + "': " + sf_error_number(closeError));
    }
    if (destination.isStreamed())
    {
        // Nothing to flush to disk: the reader has had every byte once write() returned.
        const int closeResult = close(fd);
        fd = -1;
        if (closeResult != 0)
            throw std::runtime_error("cannot finish '" + outputPath.string() + "': " + systemError());
        committed = true;
        return;
    }
    if (fsync(fd) != 0 || fchmod(fd, 0666 & ~umaskBits) != 0)
    {
        const std::string reason = systemError();
        closeAndRemove();
        throw std::runtime_error("cannot finish '" + outputPath.string() + "': " + reason);
    }
    const int closeResult = close(fd);
    fd = -1;
    if (closeResult != 0 || std::rename(temporaryPath.c_str(), destination.target.c_str()) != 0)
    {
        const std::string reason = systemError();
        closeAndRemove();
        throw std::runtime_error("cannot write '" + outputPath.string() + "': " + reason);
    }
    committed = true;
}

void SoundFileWriter::openTemporaryFile()
{
    // mkstemp creates the file with mode 0600 in the folder of the file it will replace (a link's
    // final target), so the rename stays on one file system and is atomic. The name is short and
    // fixed in length, so it fits wherever the output's own name does, up to the 255-byte limit.
    const std::filesystem::path& target = destination.target;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ".plexon-render.XXXXXX").string();
    fd = mkstemp(pattern.data());
    if (fd < 0)
    {
        const std::string reason = systemError();
        throw std::runtime_error("cannot create a file in '" + folder.string() + "'"
                                 + (target == outputPath ? "" : ", where the link '" + outputPath.string() + "' leads")
                                 + ": " + reason);
    }
    temporaryPath = pattern;
}

void SoundFileWriter::openStream(const std::function<bool()>& keepWaiting)
{
    // A duplicate of standard output, so that closing the stream ends the writer's use of it without
    // closing descriptor 1 under the rest of the process. A device is opened as it is: no O_CREAT,
    // no O_TRUNC. A FIFO refuses a non-blocking writer (ENXIO) until a reader opens it; asking again
    // rather than blocking in open() keeps the wait cancellable.
    if (destination.kind == OutputDestination::Kind::standardOutput)
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    else
    {
        std::error_code ignored;
        const bool fifo = std::filesystem::is_fifo(std::filesystem::status(destination.target, ignored));
        while ((fd = open(destination.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) < 0
               && ((fifo && errno == ENXIO) || errno == EINTR))
        {
            if (keepWaiting && !keepWaiting())
                throw RenderCancelled();
            std::this_thread::sleep_for(readerPollInterval);
        }
    }
    if (fd < 0)
        throw std::runtime_error("cannot open '" + outputPath.string() + "' for writing: " + systemError());
    // Writes block as usual once the stream is open: a slow reader slows the render down.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        const std::string reason = systemError();
        closeAndRemove();
        throw std::runtime_error("cannot open '" + outputPath.string() + "' for writing: " + reason);
    }
}

void SoundFileWriter::writeStreamHeader(const std::vector<unsigned char>& header)
{
    for (size_t done = 0; done < header.size();)
    {
        const ssize_t written = ::write(fd, header.data() + done, header.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            const std::string reason = systemError();
            closeAndRemove();
            throw std::runtime_error("cannot write '" + outputPath.string() + "': " + reason);
        }
        done += static_cast<size_t>(written);
    }
}

void SoundFileWriter::closeAndRemove() noexcept
{
    if (file != nullptr)
        sf_close(file);
    file = nullptr;
    if (fd >= 0)
        close(fd);
    fd = -1;
    if (!temporaryPath.empty())
        unlink(temporaryPath.c_str());
}

namespace
{
// Refused outputs are neither: they get no audio at all.
std::optional<OutputDestination> resolveQuietly(const std::filesystem::path& output)
{
    try
    {
        return OutputDestination::resolve(output);
    }
    catch (const std::runtime_error&)
    {
        return std::nullopt;
    }
}
} // namespace

bool isStreamedOutput(const std::filesystem::path& output)
{
    const auto destination = resolveQuietly(output);
    return destination && destination->isStreamed();
}

bool writesToStandardOutput(const std::filesystem::path& output)
{
    const auto destination = resolveQuietly(output);
    return destination && destination->kind == OutputDestination::Kind::standardOutput;
}
