#include "SoundFileReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Bytes per sample of the uncompressed formats, whose headers give their length in bytes.
int bytesPerSample(int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;
    }
}

// A length no file holds (over six thousand years at 44.1 kHz): what a header says, or what
// libsndfile derives, when the length is not known in advance.
constexpr int64_t implausibleFrames = int64_t{1} << 48;

std::optional<int64_t> plausibleLength(sf_count_t frames)
{
    if (frames < 0 || frames >= implausibleFrames)
        return std::nullopt;
    return frames;
}

uint64_t readLittleEndian(const char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

void writeLittleEndian(char* bytes, int count, uint64_t value)
{
    for (int i = 0; i < count; ++i, value >>= 8)
        bytes[i] = static_cast<char>(value & 0xff);
}

// Looks through a WAV or RF64 header for where its audio starts, which tells the stream that a
// header parser jumping past that point (for chunks after the audio) need not wait for the audio.
//
// A WAV or RF64 written as a stream (by a recorder or a converter writing to a pipe) cannot go back
// to fill in its length and leaves 0 or 0xFFFFFFFF (RF64: 0 or all ones in its ds64 chunk).
// libsndfile would read such a header as empty or as 4 GB; this replaces the placeholder with the
// rest of the file, or for a pipe with a length it reads to the end. Returns whether it did.
bool prepareWaveHeader(InputStream& stream)
{
    constexpr int64_t searchLimit = 1 << 20; // chunks before the audio: format, metadata, pictures
    constexpr uint64_t unknown32 = 0xFFFFFFFF;
    std::vector<char>* header = &stream.patchHeader(12);
    if (header->size() < 12 || std::memcmp(header->data() + 8, "WAVE", 4) != 0)
        return false;
    const bool rf64 = std::memcmp(header->data(), "RF64", 4) == 0;
    if (!rf64 && std::memcmp(header->data(), "RIFF", 4) != 0)
        return false;
    constexpr int64_t ds64DataSize = 28; // after RF64's 12 bytes, ds64's 8 and its 64-bit RIFF size

    for (int64_t chunk = 12; chunk + 8 <= searchLimit;)
    {
        header = &stream.patchHeader(chunk + 8);
        if (static_cast<int64_t>(header->size()) < chunk + 8)
            return false;
        char* const id = header->data() + chunk;
        const uint64_t size = readLittleEndian(id + 4, 4);
        if (std::memcmp(id, "data", 4) != 0)
        {
            chunk += 8 + static_cast<int64_t>(size + (size & 1));
            continue;
        }
        const int64_t dataStart = chunk + 8;
        stream.markAudioStart(dataStart);
        const auto fileLength = stream.getFileLength();
        if (fileLength && *fileLength <= dataStart)
            return false; // nothing follows: the file really is empty
        if (!rf64)
        {
            if (size != 0 && size != unknown32)
                return false;
            writeLittleEndian(id + 4, 4, fileLength ? std::min<uint64_t>(*fileLength - dataStart, unknown32) : unknown32);
            return true;
        }
        if (std::memcmp(header->data() + 12, "ds64", 4) != 0 || static_cast<int64_t>(header->size()) < ds64DataSize + 8)
            return false;
        const uint64_t size64 = readLittleEndian(header->data() + ds64DataSize, 8);
        if (size64 != 0 && size64 != ~uint64_t{0})
            return false;
        writeLittleEndian(id + 4, 4, unknown32); // the size is the ds64 chunk's
        writeLittleEndian(header->data() + ds64DataSize, 8,
                          fileLength ? static_cast<uint64_t>(*fileLength - dataStart) : uint64_t{1} << 62);
        return true;
    }
    return false;
}

uint64_t readBigEndian(const char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The frames a header announces, for the formats whose length libsndfile takes from the file's
// size instead (and so cannot tell a file cut short): W64's data chunk, the frame counts of AVR
// and MPC 2000 headers and a NIST header's sample_count. Empty for other formats or a header that
// does not say.
std::optional<int64_t> framesAnnouncedByHeader(InputStream& stream, const SF_INFO& info)
{
    const int frameBytes = bytesPerSample(info.format) * info.channels;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_AVR)
    {
        const auto& header = stream.patchHeader(30);
        if (header.size() < 30)
            return std::nullopt;
        return plausibleLength(static_cast<sf_count_t>(readBigEndian(header.data() + 26, 4)));
    }
    if (major == SF_FORMAT_MPC2K)
    {
        const auto& header = stream.patchHeader(34);
        if (header.size() < 34)
            return std::nullopt;
        return plausibleLength(static_cast<sf_count_t>(readLittleEndian(header.data() + 30, 4)));
    }
    if (major == SF_FORMAT_NIST)
    {
        const auto& header = stream.patchHeader(1024);
        const std::string text(header.begin(), header.end());
        const std::string key = "\nsample_count -i ";
        const size_t at = text.find(key);
        if (at == std::string::npos)
            return std::nullopt;
        return plausibleLength(std::strtoll(text.c_str() + at + key.size(), nullptr, 10));
    }
    if (major != SF_FORMAT_W64 || frameBytes == 0)
        return std::nullopt;
    // 16-byte chunk identifiers with 64-bit sizes that count the 24-byte chunk header, each chunk
    // aligned to 8 bytes; the first chunk follows the riff and wave identifiers and the file size.
    constexpr int64_t searchLimit = 1 << 20;
    for (int64_t chunk = 40; chunk + 24 <= searchLimit;)
    {
        const auto& header = stream.patchHeader(chunk + 24);
        if (static_cast<int64_t>(header.size()) < chunk + 24)
            return std::nullopt;
        const uint64_t size = readLittleEndian(header.data() + chunk + 16, 8);
        if (std::memcmp(header.data() + chunk, "data", 4) == 0)
            return size < 24 ? std::nullopt : plausibleLength(static_cast<sf_count_t>((size - 24) / frameBytes));
        if (size < 24)
            return std::nullopt;
        chunk += static_cast<int64_t>((size + 7) & ~uint64_t{7});
    }
    return std::nullopt;
}

sf_count_t noWrite(const void*, sf_count_t, void*)
{
    return 0;
}
} // namespace

SoundFileReader::SoundFileReader(const std::filesystem::path& path, const std::atomic<bool>* cancelRequested)
    : stream(std::make_unique<InputStream>(path, cancelRequested))
{
    const bool lengthWasPlaceholder = prepareWaveHeader(*stream);
    // A pipe's length is unknown: libsndfile is told the largest, so that no header is cut short.
    const auto fileLength = stream->getFileLength();
    reportedLength = fileLength.value_or(SF_COUNT_MAX);
    file = openFromStart(info);
    if (file == nullptr && fileLength && !stream->wasCancelled())
    {
        // Some headers (CAF's) that claim more than the file holds are refused outright; told the
        // file goes on, libsndfile reads what there is, and the shortfall shows as damage.
        reportedLength = SF_COUNT_MAX;
        file = openFromStart(info);
    }
    if (file == nullptr)
    {
        throwIfCancelled();
        throw std::runtime_error(std::string("not a readable audio file (") + sf_strerror(nullptr) + ")");
    }
    if (stream->wasCancelled() || info.channels < 1 || info.samplerate < 1)
    {
        sf_close(file);
        throwIfCancelled();
        throw std::runtime_error("not a readable audio file (no audio channels)");
    }

    if (lengthWasPlaceholder)
    {
        if (fileLength)
            announcedFrames = info.frames; // the rest of the file
    }
    else if (fileLength && reportedLength == *fileLength && bytesPerSample(info.format) > 0)
    {
        // libsndfile cuts a header's length down to what a file holds. What the header says comes
        // from a second look that is told the file goes on, and a file that holds less is damaged.
        const int64_t audioStart = stream->tell();
        reportedLength = SF_COUNT_MAX;
        SF_INFO claimed{};
        SNDFILE* look = openFromStart(claimed);
        announcedFrames = plausibleLength(look != nullptr ? claimed.frames : info.frames);
        if (look != nullptr)
            sf_close(look);
        reportedLength = *fileLength;
        if (!announcedFrames)
            announcedFrames = framesAnnouncedByHeader(*stream, info);
        stream->seek(audioStart, SEEK_SET);
    }
    else if (!(announcedFrames = plausibleLength(info.frames)))
        announcedFrames = framesAnnouncedByHeader(*stream, info);
    stream->stopKeepingHeader();
}

SNDFILE* SoundFileReader::openFromStart(SF_INFO& openedInfo)
{
    static SF_VIRTUAL_IO io{&SoundFileReader::virtualLength, &SoundFileReader::virtualSeek,
                            &SoundFileReader::virtualRead, &noWrite, &SoundFileReader::virtualTell};
    stream->seek(0, SEEK_SET);
    return sf_open_virtual(&io, SFM_READ, &openedInfo, this);
}

sf_count_t SoundFileReader::virtualLength(void* reader)
{
    return static_cast<SoundFileReader*>(reader)->reportedLength;
}

sf_count_t SoundFileReader::virtualSeek(sf_count_t offset, int whence, void* reader)
{
    return static_cast<SoundFileReader*>(reader)->stream->seek(offset, whence);
}

sf_count_t SoundFileReader::virtualRead(void* buffer, sf_count_t bytes, void* reader)
{
    return static_cast<SoundFileReader*>(reader)->stream->read(buffer, bytes);
}

sf_count_t SoundFileReader::virtualTell(void* reader)
{
    return static_cast<SoundFileReader*>(reader)->stream->tell();
}

void SoundFileReader::throwIfCancelled() const
{
    if (stream->wasCancelled())
        throw RenderCancelled();
}

SoundFileReader::~SoundFileReader()
{
    sf_close(file);
}

std::optional<int64_t> SoundFileReader::getKnownLength() const
{
    if (!stream->getFileLength())
        return std::nullopt;
    return info.frames;
}

int SoundFileReader::read(double* interleaved, int maxFrames)
{
    if (!decodeError.empty())
        return 0;
    const sf_count_t got = sf_readf_double(file, interleaved, maxFrames);
    throwIfCancelled();
    // A read error reaches libsndfile as the end of the input: the stream keeps the reason.
    if (got <= 0 && (sf_error(file) != SF_ERR_NO_ERROR || !stream->getReadError().empty()))
    {
        const std::string reason =
            sf_error(file) != SF_ERR_NO_ERROR ? sf_strerror(file) : "read error: " + stream->getReadError();
        if (framesRead == 0)
            throw std::runtime_error("decoding failed (" + reason + ")");
        decodeError = reason;
        return 0;
    }
    framesRead += got;
    return static_cast<int>(got);
}

std::optional<std::string> SoundFileReader::getDamage() const
{
    const std::optional<int64_t>& expected = announcedFrames;
    if (decodeError.empty() && framesRead >= expected.value_or(framesRead))
        return std::nullopt;
    std::string text = decodeError.empty() ? "the file ends early" : "decoding failed part-way (" + decodeError + ")";
    if (expected)
        text += ": " + std::to_string(*expected) + " frames expected, " + std::to_string(framesRead) + " read";
    else
        text += " after " + std::to_string(framesRead) + " frames";
    text += "; the output holds the frames read";
    return text;
}
