#include "SoundFileReader.h"

#include <cstdlib>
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

// libsndfile repairs a header that claims more audio than a seekable file holds and only notes it
// in its log, as "data : 176400 (should be 88200)" for a WAV data chunk, "SSND : ..." for AIFF
// (whose chunk starts with 8 bytes of offset and block size).
std::optional<int64_t> announcedByRepairedHeader(const std::string& log, const SF_INFO& info)
{
    const int frameBytes = bytesPerSample(info.format) * info.channels;
    for (const auto& [chunk, headerBytes] : {std::pair{"data : ", 0}, std::pair{"SSND : ", 8}})
    {
        const size_t at = log.find(chunk);
        if (at == std::string::npos)
            continue;
        const char* text = log.c_str() + at + std::char_traits<char>::length(chunk);
        char* end = nullptr;
        const long long claimed = std::strtoll(text, &end, 10) - headerBytes;
        const std::string shouldBe = " (should be ";
        if (frameBytes == 0 || log.compare(static_cast<size_t>(end - log.c_str()), shouldBe.size(), shouldBe) != 0)
            return std::nullopt;
        return claimed / frameBytes;
    }
    return std::nullopt;
}

// A streamed WAV header that does not know its length says 0 or 0xFFFFFFFF bytes.
bool headerLengthIsAPlaceholder(const std::string& log)
{
    return log.find("data : 0\n") != std::string::npos || log.find("data : 4294967295") != std::string::npos;
}
} // namespace

SoundFileReader::SoundFileReader(const std::filesystem::path& filePath) : path(filePath)
{
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error(std::string("not a readable audio file (") + sf_strerror(nullptr) + ")");
    if (info.channels < 1 || info.samplerate < 1)
    {
        sf_close(file);
        throw std::runtime_error("not a readable audio file (no audio channels)");
    }

    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    const std::string logText(log.data());
    if (info.seekable)
        announcedFrames = announcedByRepairedHeader(logText, info);
    else if (!headerLengthIsAPlaceholder(logText))
        announcedFrames = info.frames; // nothing could check the header yet
}

SoundFileReader::~SoundFileReader()
{
    sf_close(file);
}

std::optional<int64_t> SoundFileReader::getKnownLength() const
{
    if (!info.seekable)
        return std::nullopt;
    return info.frames;
}

int SoundFileReader::read(double* interleaved, int maxFrames)
{
    if (!decodeError.empty())
        return 0;
    const sf_count_t got = sf_readf_double(file, interleaved, maxFrames);
    if (got <= 0 && sf_error(file) != SF_ERR_NO_ERROR)
    {
        if (framesRead == 0)
            throw std::runtime_error(std::string("decoding failed (") + sf_strerror(file) + ")");
        decodeError = sf_strerror(file);
        return 0;
    }
    framesRead += got;
    return static_cast<int>(got);
}

std::optional<std::string> SoundFileReader::getDamage() const
{
    const std::optional<int64_t> expected = info.seekable ? announcedFrames.value_or(info.frames) : announcedFrames;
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
