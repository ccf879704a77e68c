/*
 * Builds the header that a streamed WAV or AIFF starts with, and the libsndfile format of the raw
 * samples after it. ByteWriter appends four-character tags and integers in either byte order to
 * one byte vector; wavHeader and aiffHeader build their chunks with it and leave every length
 * open. The writer checks needsStreamHeader, writes the bytes of makeStreamHeader itself, then
 * opens libsndfile with streamSampleFormat, so that only samples follow.
 */
#include "StreamHeader.h"

#include <sndfile.h>

#include <cstdint>

namespace
{
// Stream readers take a chunk of this size to run to the end of the stream.
constexpr uint32_t openLength = 0xFFFFFFFF;

class ByteWriter
{
public:
    // The literal's array holds five chars with its terminator; only the four tag characters are
    // copied.
    void tag(const char (&fourCc)[5]) { bytes.insert(bytes.end(), fourCc, fourCc + 4); }
    void littleEndian(uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    void bigEndian(uint64_t value, int size)
    {
        for (int i = size - 1; i >= 0; --i)
            bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    // AIFF's sample rate: an 80-bit IEEE extended number, exact for any whole rate.
    void extended(uint32_t value)
    {
        // The exponent is the position of the highest set bit, and the mantissa shifts that bit to
        // bit 63, the explicit integer bit. For 48000 the top bit is 15, so the exponent field is
        // 16383 + 15 = 16398. A value of 0 gives exponent 0 and ten zero bytes.
        int exponent = 31;
        while (exponent > 0 && (value >> exponent) == 0)
            --exponent;
        bigEndian(value == 0 ? 0 : static_cast<uint64_t>(16383 + exponent), 2);
        bigEndian(static_cast<uint64_t>(value) << (63 - exponent), 8);
    }

    std::vector<unsigned char> bytes;
};

int sampleBits(const OutputFormat& format)
{
    return format.isInteger() ? format.getIntegerBits() : 32;
}

std::vector<unsigned char> wavHeader(const OutputFormat& format, int numChannels, int sampleRate)
{
    constexpr uint32_t pcmTag = 1;
    constexpr uint32_t floatTag = 3;
    // Two 24-bit channels give 6 bytes per frame and, at 48000 Hz, a byte rate of 288000.
    const uint32_t bytesPerFrame = static_cast<uint32_t>(numChannels * sampleBits(format) / 8);
    ByteWriter out;
    out.tag("RIFF");
    out.littleEndian(openLength, 4);
    out.tag("WAVE");
    out.tag("fmt ");
    // The size of a plain fmt body, which makes the whole header 44 bytes.
    out.littleEndian(16, 4);
    out.littleEndian(format.isInteger() ? pcmTag : floatTag, 2);
    out.littleEndian(static_cast<uint32_t>(numChannels), 2);
    out.littleEndian(static_cast<uint32_t>(sampleRate), 4);
    out.littleEndian(static_cast<uint32_t>(sampleRate) * bytesPerFrame, 4);
    out.littleEndian(bytesPerFrame, 2);
    out.littleEndian(static_cast<uint32_t>(sampleBits(format)), 2);
    out.tag("data");
    out.littleEndian(openLength, 4);
    return out.bytes;
}

std::vector<unsigned char> aiffHeader(const OutputFormat& format, int numChannels, int sampleRate)
{
    // AIFC's version 1 timestamp, which its readers check.
    constexpr uint32_t aifcVersion1 = 0xA2805140;
    const bool isFloat = !format.isInteger();
    ByteWriter out;
    out.tag("FORM");
    out.bigEndian(openLength, 4);
    if (isFloat)
    {
        out.tag("AIFC");
        out.tag("FVER");
        out.bigEndian(4, 4);
        out.bigEndian(aifcVersion1, 4);
    }
    else
        out.tag("AIFF");
    out.tag("COMM");
    // AIFC's COMM adds a four-byte compression type and a two-byte empty name to AIFF's 18 bytes.
    out.bigEndian(isFloat ? 24 : 18, 4);
    out.bigEndian(static_cast<uint64_t>(numChannels), 2);
    // A frame count of 0 with an open SSND chunk reads to the end; an open count does not.
    out.bigEndian(0, 4);
    out.bigEndian(static_cast<uint64_t>(sampleBits(format)), 2);
    out.extended(static_cast<uint32_t>(sampleRate));
    if (isFloat)
    {
        out.tag("fl32");
        out.bigEndian(0, 2); // an empty, padded compression name
    }
    out.tag("SSND");
    out.bigEndian(openLength, 4);
    out.bigEndian(0, 4); // offset
    out.bigEndian(0, 4); // block size
    return out.bytes;
}
} // namespace

bool needsStreamHeader(OutputContainer container)
{
    return container == OutputContainer::wav || container == OutputContainer::aiff;
}

std::vector<unsigned char> makeStreamHeader(const OutputFormat& format, int numChannels, int sampleRate)
{
    // Any container other than WAV gets the AIFF header, so needsStreamHeader is checked first.
    return format.container == OutputContainer::wav ? wavHeader(format, numChannels, sampleRate)
                                                    : aiffHeader(format, numChannels, sampleRate);
}

int streamSampleFormat(const OutputFormat& format)
{
    const int byteOrder = format.container == OutputContainer::wav ? SF_ENDIAN_LITTLE : SF_ENDIAN_BIG;
    // Keeps the subtype, such as 24-bit PCM, and swaps the container for raw data in the header's
    // byte order.
    return SF_FORMAT_RAW | (format.getSndfileFormat() & SF_FORMAT_SUBMASK) | byteOrder;
}
