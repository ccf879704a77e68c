/*
 * Turns parsed options or manifest lines into a RenderPlan: one PlannedTrack per input, and
 * TrackGroups of track indices that say which tracks are mastered together as an album.
 * planFromOptions puts every track in one group and, in batch mode, derives and checks the output
 * paths. planFromManifest sorts error-free album lines into groups by id and appends everything
 * else as one loose group at the end. selectShard can then cut a plan down to one shard: it marks
 * the other tracks not to render and keeps only this shard's groups.
 */
#include "RenderPlan.h"

#include "ShardSplit.h"

#include <map>
#include <system_error>

namespace
{
namespace fs = std::filesystem;

// Output paths for a batch, refusing collisions before anything is written; the output folder is
// created only once the whole command line has passed.
void assignBatchOutputs(const CommandLineOptions& options, RenderPlan& plan)
{
    // A path that exists but is not a folder is refused; a missing folder is created below.
    std::error_code error;
    if (fs::exists(options.output, error) && !fs::is_directory(options.output, error))
        throw UsageError("the output folder '" + options.output.string() + "' is a file");

    // Keys are normalised lexically, so out/a.wav and out/./a.wav collide; links are not resolved.
    std::map<fs::path, fs::path> claimed; // output -> input
    for (auto& track : plan.tracks)
    {
        track.request.output = options.batchOutputFor(track.request.input);
        const fs::path key = track.request.output.lexically_normal();
        if (const auto it = claimed.find(key); it != claimed.end())
            throw UsageError("'" + it->second.string() + "' and '" + track.request.input.string()
                             + "' would both be written to '" + track.request.output.string() + "'");
        claimed.emplace(key, track.request.input);
    }

    // Created only after every collision check has passed.
    fs::create_directories(options.output, error);
    if (error)
        throw UsageError("cannot create the output folder '" + options.output.string() + "': " + error.message());
}

// Indices 0 to count-1; for example, 3 gives {0, 1, 2}.
std::vector<size_t> allTracks(size_t count)
{
    std::vector<size_t> indices(count);
    for (size_t i = 0; i < count; ++i)
        indices[i] = i;
    return indices;
}
} // namespace

RenderPlan planFromOptions(const CommandLineOptions& options, mode_t umaskBits)
{
    RenderPlan plan;
    for (const auto& input : options.inputs)
    {
        PlannedTrack track;
        track.request.input = input;
        track.request.output = options.output;
        track.request.settings = options.settings;
        track.request.bitDepth = options.bitDepth;
        track.request.umaskBits = umaskBits;
        track.request.container = options.outputContainer;
        // Without an album each track keeps the target itself; with an album the target moves to
        // the group, shared by every track.
        if (!options.album)
            track.targetLufs = options.targetLufs;
        plan.tracks.push_back(std::move(track));
    }
    if (options.mode == CommandLineOptions::Mode::batch)
        assignBatchOutputs(options, plan);

    // planFromOptions always makes exactly one group, holding every track.
    TrackGroup group;
    group.album = options.album;
    group.targetLufs = options.album ? options.targetLufs : std::nullopt;
    group.settings = options.settings;
    group.tracks = allTracks(plan.tracks.size());
    plan.groups.push_back(std::move(group));
    return plan;
}

RenderPlan planFromManifest(const std::vector<ManifestTrack>& manifest, mode_t umaskBits)
{
    RenderPlan plan;
    std::map<std::string, size_t> albumGroups; // id -> group
    TrackGroup loose;
    for (const ManifestTrack& line : manifest)
    {
        PlannedTrack track;
        track.line = line.line;
        track.request.input = line.input;
        track.request.output = line.output;
        track.request.settings = line.settings;
        track.request.bitDepth = line.bitDepth;
        track.request.umaskBits = umaskBits;
        track.error = line.error;
        const size_t index = plan.tracks.size();

        // Only error-free lines with an album id join an album, and the first line with a given id
        // fixes that group's target and settings.
        if (line.error.empty() && !line.album.empty())
        {
            auto [it, added] = albumGroups.emplace(line.album, plan.groups.size());
            if (added)
            {
                TrackGroup album;
                album.album = true;
                album.albumId = line.album;
                album.targetLufs = line.targetLufs;
                album.settings = line.settings;
                plan.groups.push_back(std::move(album));
            }
            const TrackGroup& album = plan.groups[it->second];
            // Later lines must match the first in target, resolution and processing. A different
            // input gain is refused only when the album has a target.
            if (album.targetLufs != line.targetLufs || album.settings.highResolution != line.settings.highResolution
                || album.settings.processingEnabled != line.settings.processingEnabled)
                track.error = "its target or resolution differs from the first track of album '" + line.album
                              + "', whose tracks are mastered together";
            else if (album.targetLufs && album.settings.inputGainDb != line.settings.inputGainDb)
                track.error = "its input gain differs from the first track of album '" + line.album
                              + "', whose search starts there";
            else
            {
                plan.groups[it->second].tracks.push_back(index);
                plan.tracks.push_back(std::move(track));
                continue;
            }
        }
        // Lines that have errors, have no album, or were refused by their album go to the loose
        // group. They keep their own target, and their error travels with the track.
        track.targetLufs = line.targetLufs;
        loose.tracks.push_back(index);
        plan.tracks.push_back(std::move(track));
    }
    if (!loose.tracks.empty())
        plan.groups.push_back(std::move(loose));
    return plan;
}

void selectShard(RenderPlan& plan, const CommandLineOptions::Shard& shard)
{
    // A count of 0 or 1 keeps the whole plan.
    if (shard.count <= 1)
        return;
    // The units: each album whole, each loose track alone.
    struct Unit
    {
        size_t group;
        std::vector<size_t> tracks;
    };
    std::vector<Unit> units;
    for (size_t g = 0; g < plan.groups.size(); ++g)
    {
        if (plan.groups[g].album)
            units.push_back({g, plan.groups[g].tracks});
        else
            for (const size_t track : plan.groups[g].tracks)
                units.push_back({g, {track}});
    }
    std::vector<ShardUnit> weights;
    for (const Unit& unit : units)
    {
        ShardUnit weight;
        weight.firstLine = plan.tracks[unit.tracks.front()].line;
        // Tracks with errors weigh nothing; the others weigh their header length in seconds, which
        // is 0 for pipes and unreadable files.
        for (const size_t track : unit.tracks)
            if (plan.tracks[track].error.empty())
                weight.seconds += readHeaderLength(plan.tracks[track].request.input).seconds();
        weights.push_back(weight);
    }
    // parts[u] is the shard index of unit u, one entry per unit.
    const std::vector<int> parts = splitIntoShards(weights, shard.count);

    std::vector<TrackGroup> kept;
    TrackGroup loose;
    for (size_t u = 0; u < units.size(); ++u)
    {
        const bool mine = parts[u] == shard.index;
        if (!mine)
            for (const size_t track : units[u].tracks)
                plan.tracks[track].render = false;
        else if (plan.groups[units[u].group].album)
            kept.push_back(plan.groups[units[u].group]);
        else
            loose.tracks.push_back(units[u].tracks.front());
    }
    if (!loose.tracks.empty())
        kept.push_back(std::move(loose));
    // Groups outside this shard are dropped, but their tracks stay in plan.tracks with render
    // false, so the indices stay valid.
    plan.groups = std::move(kept);
}
