#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The output formats the renderer writes, chosen by the output file's extension, and the sample
// formats inside them. Integer formats are dithered on the way out; float and Vorbis are not.
enum class OutputContainer
{
    wav,
    aiff,
    flac,
    oggVorbis,
};

enum class BitDepth
{
    int16,
    int24,
    float32,
};

struct OutputFormat
{
    OutputContainer container = OutputContainer::wav;
    // Empty for Ogg Vorbis, which has no bit depth.
    std::optional<BitDepth> bitDepth;

    // The libsndfile format code (major type | subtype).
    int getSndfileFormat() const;
    bool isInteger() const { return bitDepth == BitDepth::int16 || bitDepth == BitDepth::int24; }
    // Bits of an integer format (16 or 24); 0 otherwise.
    int getIntegerBits() const;
    // "WAV 24-bit", "FLAC 16-bit", "AIFF 32-bit float", "Ogg Vorbis".
    std::string describe() const;
};

// Case-insensitive: .wav/.wave, .aif/.aiff/.aifc, .flac, .ogg/.oga. Empty for anything else.
std::optional<OutputContainer> containerFromExtension(const std::filesystem::path& path);

// "16", "24", "32f" (also "32"); empty for anything else.
std::optional<BitDepth> parseBitDepth(const std::string& text);
std::string bitDepthName(BitDepth depth);

// The bit depth that keeps the input's resolution: 24-bit input stays 24-bit, float, 32-bit,
// Ogg and other compressed input become 32-bit float, 8- and 16-bit input (and the 8-bit
// companded codes) 16-bit. FLAC cannot hold float and takes 24-bit there.
BitDepth defaultBitDepth(int inputSndfileFormat, OutputContainer container);

// Combines the container with a requested or default depth; throws std::runtime_error for a depth
// the container cannot store (32-bit float in FLAC, any depth in Ogg Vorbis).
OutputFormat makeOutputFormat(OutputContainer container, std::optional<BitDepth> requested, int inputSndfileFormat);

// "WAV 16-bit", "Ogg Vorbis", "MPEG Layer III", ... for an input's libsndfile format code.
std::string describeInputFormat(int sndfileFormat);
