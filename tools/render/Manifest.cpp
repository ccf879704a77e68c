/*
 * Reads a JSON Lines manifest into tracks: readManifest drops line-ending carriage returns, skips
 * blank lines and passes each remaining line to parseManifestLine. That parser starts from the
 * command line's defaults, applies each key with range and type checks, then checks combinations.
 * Any per-line problem is thrown as LineError inside the parse and returned as a track carrying
 * only its error, so later lines are still read. Problems with the manifest file itself throw
 * std::runtime_error and end the read.
 */
#include "Manifest.h"

#include "CommandLineOptions.h"
#include "PlexonParameters.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <stdexcept>

namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::json;

// A separate type so that only validation failures become a track's error; other exceptions pass
// through parseManifestLine.
class LineError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::string text(const Json& value, const char* key)
{
    if (!value.is_string() || value.get_ref<const std::string&>().empty())
        throw LineError(std::string("\"") + key + "\" must be a non-empty string");
    return value.get<std::string>();
}

double numberIn(const Json& value, const char* key, double low, double high, const char* unit)
{
    // The type is checked before the value is read; the message shows the bounds as whole numbers.
    if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < low
        || value.get<double>() > high)
        throw LineError(std::string("\"") + key + "\" must be a number from " + std::to_string(static_cast<int>(low))
                        + " to " + std::to_string(static_cast<int>(high)) + " " + unit);
    return value.get<double>();
}

double namedTarget(const Json& value)
{
    if (value.is_string())
        for (const auto& target : CommandLineOptions::namedTargets)
            if (value.get_ref<const std::string&>() == target.name)
                return target.lufs;
    throw LineError("\"target\" must be \"streaming\", \"podcast\", \"broadcast\" or \"loud\"");
}

// Absolute paths stand as given; relative ones are joined to the manifest's folder.
fs::path resolved(const std::string& path, const fs::path& folder)
{
    const fs::path p(path);
    return p.is_absolute() ? p : folder / p;
}
} // namespace

ManifestTrack parseManifestLine(const std::string& line, size_t number, const fs::path& folder,
                                const ManifestDefaults& defaults)
{
    ManifestTrack track;
    track.line = number;
    try
    {
        // Checked before parsing, so an oversized line is never parsed.
        if (line.size() > maxManifestLineBytes)
            throw LineError("the line is longer than " + std::to_string(maxManifestLineBytes / 1024) + " KiB");
        Json json;
        try
        {
            // Any parse failure, including trailing text after an object, is reported as not an
            // object.
            json = Json::parse(line);
        }
        catch (const Json::exception&)
        {
            throw LineError("not a JSON object");
        }
        if (!json.is_object())
            throw LineError("not a JSON object");
        if (!json.contains("input") || !json.contains("output"))
            throw LineError("needs \"input\" and \"output\"");
        // Rejected up front; otherwise whichever key the loop met later would silently override
        // the other.
        if (json.contains("target") && json.contains("targetLufs"))
            throw LineError("\"target\" and \"targetLufs\" both set the loudness; give one");

        // Defaults are copied first so a key present on the line overrides them and absent keys
        // keep them.
        track.settings = defaults.settings;
        track.bitDepth = defaults.bitDepth;
        track.targetLufs = defaults.targetLufs;
        for (const auto& [key, value] : json.items())
        {
            if (key == "input")
                track.input = resolved(text(value, "input"), folder);
            else if (key == "output")
                track.output = resolved(text(value, "output"), folder);
            else if (key == "album")
            {
                // An integer album becomes its decimal text, so 3 and "3" name the same album.
                if (value.is_number_integer())
                    track.album = value.dump();
                else
                    track.album = text(value, "album");
            }
            else if (key == "target")
                track.targetLufs = namedTarget(value);
            else if (key == "targetLufs")
                track.targetLufs = numberIn(value, "targetLufs", -40.0, -3.0, "LUFS");
            else if (key == "inputGain")
                track.settings.inputGainDb = numberIn(value, "inputGain", plexon::PlexonParameters::minGainDb,
                                                    plexon::PlexonParameters::maxGainDb, "dB");
            else if (key == "outputGain")
                track.settings.outputGainDb = numberIn(value, "outputGain", plexon::PlexonParameters::minGainDb,
                                                     plexon::PlexonParameters::maxGainDb, "dB");
            else if (key == "highResolution")
            {
                if (!value.is_boolean())
                    throw LineError("\"highResolution\" must be true or false");
                track.settings.highResolution = value.get<bool>();
            }
            else if (key == "bits")
            {
                // An integer is dumped to text so 24 and "24" go through the same parser; any
                // other type is rejected.
                track.bitDepth = value.is_number_integer() ? parseBitDepth(value.dump())
                                 : value.is_string()       ? parseBitDepth(value.get<std::string>())
                                                           : std::nullopt;
                if (!track.bitDepth)
                    throw LineError("\"bits\" must be 16, 24 or \"32f\"");
            }
            else
                throw LineError("unknown key \"" + key + "\"");
        }
        // Checked after the loop because the target may come from the defaults rather than this
        // line.
        if (track.targetLufs && json.contains("outputGain"))
            throw LineError("\"outputGain\" cannot be used with a loudness target, which sets the level");
        if (track.targetLufs && !track.settings.processingEnabled)
            throw LineError("a loudness target needs the processing on");
        if (!containerFromExtension(track.output))
            throw LineError("unknown output format '" + track.output.string()
                            + "' (use .wav, .aif/.aiff, .flac or .ogg)");
    }
    catch (const LineError& e)
    {
        // A fresh track, so a bad line carries none of the settings applied before the error; only
        // the paths set so far are kept.
        ManifestTrack bad;
        bad.line = number;
        bad.input = track.input;
        bad.output = track.output;
        bad.error = e.what();
        return bad;
    }
    return track;
}

std::vector<ManifestTrack> readManifest(const fs::path& manifest, const ManifestDefaults& defaults)
{
    std::error_code error;
    // The error_code form returns false for a missing path instead of throwing, leaving the
    // failure to the open below.
    if (fs::is_directory(manifest, error))
        throw std::runtime_error("the manifest '" + manifest.string() + "' is a folder");
    std::ifstream in(manifest, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the manifest '" + manifest.string() + "'");
    // A bare file name has no parent, so relative paths then resolve against the current
    // directory.
    const fs::path folder = manifest.has_parent_path() ? manifest.parent_path() : fs::path(".");
    std::vector<ManifestTrack> tracks;
    std::string line;
    // The number counts every line, blank ones included, so it matches the line an editor shows.
    for (size_t number = 1; std::getline(in, line); ++number)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        tracks.push_back(parseManifestLine(line, number, folder, defaults));
    }
    // Reaching the end sets fail and eof, not bad, so only a real read error throws here.
    if (in.bad())
        throw std::runtime_error("cannot read the manifest '" + manifest.string() + "'");
    return tracks;
}
