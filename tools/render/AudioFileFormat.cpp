/*
 * Translates the tool's output choices into libsndfile terms. It gives format codes to open a file
 * with, names for messages, choices parsed from a path extension or a --bits value, and a default
 * bit depth taken from the input's subformat. makeOutputFormat brings these together, rejecting
 * combinations a container cannot hold before it fills in the depth. An unset bitDepth is read as
 * 32-bit float throughout.
 */
#include "AudioFileFormat.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

int OutputFormat::getSndfileFormat() const
{
    int major = 0;
    switch (container)
    {
        case OutputContainer::wav: major = SF_FORMAT_WAV; break;
        case OutputContainer::aiff: major = SF_FORMAT_AIFF; break;
        case OutputContainer::flac: major = SF_FORMAT_FLAC; break;
        // Vorbis has no sample depth, so bitDepth is ignored for Ogg.
        case OutputContainer::oggVorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    switch (bitDepth.value_or(BitDepth::float32))
    {
        case BitDepth::int16: return major | SF_FORMAT_PCM_16;
        case BitDepth::int24: return major | SF_FORMAT_PCM_24;
        case BitDepth::float32: return major | SF_FORMAT_FLOAT;
    }
    return major;
}

int OutputFormat::getIntegerBits() const
{
    // Nonzero only for integer PCM; float and unset depths give 0.
    if (bitDepth == BitDepth::int16)
        return 16;
    if (bitDepth == BitDepth::int24)
        return 24;
    return 0;
}

std::string OutputFormat::describe() const
{
    std::string name;
    switch (container)
    {
        case OutputContainer::wav: name = "WAV"; break;
        case OutputContainer::aiff: name = "AIFF"; break;
        case OutputContainer::flac: name = "FLAC"; break;
        case OutputContainer::oggVorbis: return "Ogg Vorbis";
    }
    switch (bitDepth.value_or(BitDepth::float32))
    {
        case BitDepth::int16: return name + " 16-bit";
        case BitDepth::int24: return name + " 24-bit";
        case BitDepth::float32: return name + " 32-bit float";
    }
    return name;
}

std::optional<OutputContainer> containerFromExtension(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    // Lower-cased through unsigned char, since std::tolower on a negative char is undefined; this
    // way ".WAV" also matches.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (ext == ".wav" || ext == ".wave")
        return OutputContainer::wav;
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc")
        return OutputContainer::aiff;
    if (ext == ".flac")
        return OutputContainer::flac;
    if (ext == ".ogg" || ext == ".oga")
        return OutputContainer::oggVorbis;
    return std::nullopt;
}

std::optional<BitDepth> parseBitDepth(const std::string& text)
{
    if (text == "16")
        return BitDepth::int16;
    if (text == "24")
        return BitDepth::int24;
    // A plain 32 also means float, since there is no 32-bit integer output.
    if (text == "32f" || text == "32")
        return BitDepth::float32;
    return std::nullopt;
}

std::string bitDepthName(BitDepth depth)
{
    switch (depth)
    {
        case BitDepth::int16: return "16";
        case BitDepth::int24: return "24";
        case BitDepth::float32: return "32f";
    }
    return {};
}

BitDepth defaultBitDepth(int inputSndfileFormat, OutputContainer container)
{
    BitDepth depth = BitDepth::float32;
    // Only the subformat bits count. The codecs listed first map to 16-bit output, the 20- and
    // 24-bit ones map to 24-bit, and everything else, such as 32-bit PCM, float or Vorbis, maps to
    // float.
    switch (inputSndfileFormat & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_DPCM_8:
        case SF_FORMAT_DPCM_16:
        case SF_FORMAT_DWVW_12:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
        case SF_FORMAT_GSM610:
        case SF_FORMAT_VOX_ADPCM:
        case SF_FORMAT_ALAC_16: depth = BitDepth::int16; break;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_DWVW_24:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24: depth = BitDepth::int24; break;
        default: depth = BitDepth::float32; break;
    }
    // FLAC cannot hold float, so a float default becomes 24-bit: a 32-bit float WAV rendered to
    // FLAC comes out 24-bit.
    if (container == OutputContainer::flac && depth == BitDepth::float32)
        depth = BitDepth::int24;
    return depth;
}

OutputFormat makeOutputFormat(OutputContainer container, std::optional<BitDepth> requested, int inputSndfileFormat)
{
    OutputFormat format;
    format.container = container;
    if (container == OutputContainer::oggVorbis)
    {
        // An explicit depth for Ogg is an error, not something silently dropped.
        if (requested)
            throw std::runtime_error("--bits does not apply to Ogg Vorbis output, which has no bit depth");
        return format;
    }
    // The comparison is false when nothing was requested, so only an explicit 32f is rejected; a
    // float default has already been turned into 24-bit.
    if (container == OutputContainer::flac && requested == BitDepth::float32)
        throw std::runtime_error("FLAC cannot store 32-bit float samples (use --bits 16 or 24)");
    format.bitDepth = requested ? *requested : defaultBitDepth(inputSndfileFormat, container);
    return format;
}

std::string describeInputFormat(int sndfileFormat)
{
    SF_FORMAT_INFO major{};
    major.format = sndfileFormat & SF_FORMAT_TYPEMASK;
    // A null file asks libsndfile for general format information; if that fails or gives no name,
    // the text becomes "unknown format".
    std::string text = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof(major)) == 0 && major.name != nullptr
                           ? major.name
                           : "unknown format";
    // Major names read like "WAV (Microsoft)"; the short part is enough here.
    if (const auto bracket = text.find(" ("); bracket != std::string::npos)
        text.erase(bracket);
    // The library's major name for Ogg is replaced with plain "Ogg".
    if ((sndfileFormat & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
        text = "Ogg";

    switch (sndfileFormat & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return text + " 8-bit";
        case SF_FORMAT_PCM_16: return text + " 16-bit";
        case SF_FORMAT_PCM_24: return text + " 24-bit";
        case SF_FORMAT_PCM_32: return text + " 32-bit";
        case SF_FORMAT_FLOAT: return text + " 32-bit float";
        case SF_FORMAT_DOUBLE: return text + " 64-bit float";
        default: break;
    }
    // Subformats not worded above use libsndfile's own name after a space; unknown ones add
    // nothing.
    SF_FORMAT_INFO sub{};
    sub.format = sndfileFormat & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof(sub)) == 0 && sub.name != nullptr)
        return text + " " + sub.name;
    return text;
}
