/*
 * Runs one part of a manifest and summarises a whole manifest, both working from per-line records.
 * runManifest plans the manifest, builds each track's record key and picks its part. It then skips
 * tracks whose stored record is done, renders the rest through RenderRun and writes one record per
 * finished track from the listener's callbacks. Last it prints a text or JSON tally. runSummary
 * rebuilds the same plan and keys without rendering, reads every line's record and sorts each
 * track into failed, missing or done, gathering loudness and peak ranges and per-album loudness
 * from stored gating blocks. Both need recordKeys to give the same key for an unchanged line,
 * because that key is how a record is matched to its line.
 */
#include "CatalogueCommand.h"

#include "CommandReporting.h"
#include "GatingBlocks.h"
#include "Manifest.h"
#include "RenderPlan.h"
#include "RenderRun.h"
#include "ShardSplit.h"
#include "SoundFileWriter.h"
#include "TrackRecords.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string hostName()
{
    // The buffer is zeroed and gethostname gets one byte less than its size, so the last byte
    // stays zero and the name is terminated even when it is cut short.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return "unknown";
    return name;
}

// Each planned track's key for the records; an album's tracks share a digest of its members.
std::vector<Json> recordKeys(const RenderPlan& plan)
{
    // Indexed like plan.tracks, so keys[i] belongs to track i; a track that no group lists keeps a
    // null key.
    std::vector<Json> keys(plan.tracks.size());
    for (const TrackGroup& group : plan.groups)
    {
        std::string albumKey;
        // Example: an album group of tracks 2 and 5 first keys both tracks with an empty album key
        // and digests those two keys into albumKey. It then gives each track a key that carries
        // albumKey, so a change to either member changes both members' keys.
        if (group.album)
        {
            std::vector<Json> members;
            for (const size_t index : group.tracks)
                members.push_back(TrackRecords::keyOf(plan.tracks[index], group.targetLufs, group.albumId, {}));
            albumKey = TrackRecords::albumKeyOf(members);
        }
        for (const size_t index : group.tracks)
        {
            const PlannedTrack& track = plan.tracks[index];
            // Album tracks take the group's target and lone tracks their own, so editing a single
            // line's target changes only that line's key.
            keys[index] = TrackRecords::keyOf(track, group.album ? group.targetLufs : track.targetLufs,
                                              group.albumId, albumKey);
        }
    }
    return keys;
}

// An album track's gating blocks, compact, so that the summary can measure its album as one
// programme however many runs made its tracks.
constexpr double storedBlockStepLu = 0.05;

// Both sides are stored as histograms at the fixed 0.05 LU step, which storedGatingBlocks requires
// exactly when it reads them back.
Json gatingBlocksJson(const RenderReport& report)
{
    return {{"stepLu", storedBlockStepLu},
            {"input", report.inputBlocks.toHistogram(storedBlockStepLu)},
            {"output", report.outputBlocks.toHistogram(storedBlockStepLu)}};
}

// The blocks a record stored; none for a record without them or with damaged ones.
GatingBlocks storedGatingBlocks(const Json& record, const char* which)
{
    constexpr int maxBlocksPerStep = 10000000; // more than a day of one loudness: damaged
    std::vector<std::pair<int, int>> histogram;
    const Json blocks = record.value("gatingBlocks", Json::object());
    // A different step, a missing side or a non-array gives empty blocks rather than an exception,
    // so one damaged record does not stop the summary.
    if (blocks.value("stepLu", 0.0) != storedBlockStepLu || !blocks.contains(which) || !blocks[which].is_array())
        return {};
    for (const Json& entry : blocks[which])
    {
        // Each entry must be an integer pair [level, count] with 0 <= count <= 10000000 and
        // |level| <= 100000; these bounds also keep the get<int> calls below in range.
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_integer() || !entry[1].is_number_integer()
            || entry[1].get<int64_t>() < 0 || entry[1].get<int64_t>() > maxBlocksPerStep
            || std::abs(entry[0].get<int64_t>()) > 100000)
            return {};
        histogram.emplace_back(entry[0].get<int>(), entry[1].get<int>());
    }
    return GatingBlocks::fromHistogram(histogram, storedBlockStepLu);
}

// The command line's settings, bit depth and target are handed to readManifest as defaults for the
// manifest's lines.
ManifestDefaults manifestDefaults(const CommandLineOptions& options)
{
    ManifestDefaults defaults;
    defaults.settings = options.settings;
    defaults.bitDepth = options.bitDepth;
    defaults.targetLufs = options.targetLufs;
    return defaults;
}

} // namespace

int runManifest(const CommandLineOptions& options, std::ostream& out, std::ostream& err,
                const RenderEnvironment& environment)
{
    // The getenv lambda lets chooseShard read the part's index from the environment when only a
    // count was given.
    const auto shard = chooseShard(options.shard, options.shardCount, [](const char* name) { return std::getenv(name); });
    const auto manifest = readManifest(options.manifest, manifestDefaults(options));
    const TrackRecords records(options.records);
    RenderPlan plan = planFromManifest(manifest, environment.umaskBits);
    // Keys are built from the plan before selectShard runs on it and stay indexed by track, so the
    // listener and the skip loop can look them up by index.
    const std::vector<Json> keys = recordKeys(plan);
    selectShard(plan, shard);

    // The part's tracks that an earlier run finished are skipped; an album whose tracks are all
    // done is skipped whole, otherwise its search still reads every track.
    size_t inPart = 0, alreadyDone = 0;
    for (const TrackGroup& group : plan.groups)
        for (const size_t index : group.tracks)
        {
            PlannedTrack& track = plan.tracks[index];
            // Counted before any skip, so the reported track total includes tracks with planning
            // errors, streamed outputs and finished tracks.
            ++inPart;
            // A planning error is kept as it is and is not replaced by the stream check below.
            if (!track.error.empty())
                continue;
            if (isStreamedOutput(track.request.output))
            {
                track.error = "the output '" + track.request.output.string()
                              + "' is a stream (standard output, a pipe or a device); a catalogue keeps each "
                                "output's checksum to know it is done, so its outputs must be files";
                continue;
            }
            // A done record turns off rendering for this track only; the track stays in its group.
            if (const auto record = records.read(track.line); record && TrackRecords::isDone(*record, keys[index], true))
            {
                track.render = false;
                ++alreadyDone;
                continue;
            }
            std::error_code error;
            // Output folders are made only for tracks still to render; the error_code is not
            // examined here.
            if (track.request.output.has_parent_path())
                fs::create_directories(track.request.output.parent_path(), error);
        }

    const bool json = options.report == CommandLineOptions::ReportFormat::json;
    const std::string shardText = std::to_string(shard.index) + "/" + std::to_string(shard.count);
    const std::string host = hostName();
    ReportStream report(out);
    size_t rendered = 0, failed = 0;
    bool anyCancelled = false;
    Json failures = Json::array();
    int reportsPrinted = 0;

    RenderRun::Listener listener;
    // Called for each finished track with its index into plan.tracks. The counters, failures and
    // report it updates are captured by reference and read after run returns.
    listener.onTrack = [&](size_t index, const TrackOutcome& outcome) {
        const PlannedTrack& track = plan.tracks[index];
        const std::string input = track.request.input.string();
        if (outcome.cancelled)
        {
            anyCancelled = true;
            return; // unfinished: no record, so the next run renders it
        }
        // The record starts with the line and every field of the track's key; the summary compares
        // its input and settings against freshly built keys.
        Json record = {{"line", track.line}};
        for (const auto& [field, value] : keys[index].items())
            record[field] = value;
        record["startedAt"] = isoTime(outcome.startedAt);
        record["finishedAt"] = isoTime(outcome.finishedAt);
        record["host"] = host;
        record["shard"] = shardText;
        std::string error = outcome.error;
        if (outcome.report)
        {
            try
            {
                std::error_code sizeError;
                // With an error_code, file_size yields uintmax_t(-1) on failure, so the record
                // holds -1 instead of throwing.
                record["outputSize"] = static_cast<int64_t>(fs::file_size(track.request.output, sizeError));
                record["outputChecksum"] = sha256OfFile(track.request.output);
                record["report"] = reportJson(*outcome.report);
                // Only album tracks store gating blocks, since the summary needs them to measure
                // the album as one programme.
                if (!keys[index]["settings"]["album"].is_null())
                    record["gatingBlocks"] = gatingBlocksJson(*outcome.report);
            }
            catch (const std::exception& e)
            {
                error = e.what();
            }
        }
        // A failed render, or an exception while sizing, hashing or reporting, leaves an error
        // record without size or checksum. The summary counts such a record as failed while its
        // input and settings still match the line.
        if (!error.empty())
        {
            record.erase("outputSize");
            record.erase("outputChecksum");
            record["error"] = error;
        }
        try
        {
            // A record that cannot be written makes the track a failure, because without it the
            // next run would not see the track as done.
            records.write(track.line, record);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        if (!error.empty())
        {
            ++failed;
            err << errorLine("line " + std::to_string(track.line) + ": " + input + ": " + error);
            failures.push_back({{"line", track.line}, {"input", input}, {"message", error}});
            return;
        }
        ++rendered;
        warn(err, input, *outcome.report);
        if (!json)
            report.write((reportsPrinted++ > 0 ? "\n" : "") + formatReportText(*outcome.report));
    };
    Json albums = Json::array();
    listener.onAlbum = [&](const TrackGroup& group, const AlbumOutcome& album) {
        if (!json && album.files > 0)
            report.write("\n" + albumText(album).insert(9, "'" + group.albumId + "': "));
        // Every album's figures go into the JSON result, whether or not text mode printed them.
        Json figures = {{"album", group.albumId}};
        figures.update(albumJson(album));
        albums.push_back(std::move(figures));
    };

    RenderRun run(plan, environment, threadsFor(options, environment), err);
    // A false return from run counts as an interruption, as does any track the listener saw
    // cancelled.
    anyCancelled = !run.run(listener) || anyCancelled;

    Json result = {{"manifest", options.manifest.string()},
                   {"shard", {{"index", shard.index}, {"count", shard.count}}},
                   {"tracks", inPart},
                   {"rendered", rendered},
                   {"alreadyDone", alreadyDone},
                   {"failed", failed},
                   {"failures", failures},
                   {"albums", albums}};
    if (anyCancelled)
        result["error"] = {{"code", RenderExit::interrupted}, {"message", "interrupted"}};
    if (json)
        report.write(formatJson(result) + "\n");
    else
        report.write((reportsPrinted > 0 ? "\n" : "") + std::string("Part     ") + shardText + ": " + std::to_string(inPart)
                     + " tracks, " + std::to_string(rendered) + " mastered, " + std::to_string(alreadyDone)
                     + " already done, " + std::to_string(failed) + " failed\n");
    // Interruption comes before a failed standard output and before track failures in choosing the
    // exit code.
    if (anyCancelled)
    {
        err << errorLine("interrupted; unfinished outputs were removed");
        return RenderExit::interrupted;
    }
    // A failed write to standard output is reported before track failures are considered.
    if (!report.ok())
        return reportFailureExit(err, report, rendered);
    return failed > 0 ? RenderExit::failed : RenderExit::success;
}

int runSummary(const CommandLineOptions& options, std::ostream& out, std::ostream& err)
{
    const auto manifest = readManifest(options.manifest, manifestDefaults(options));
    const TrackRecords records(options.records);
    const RenderPlan plan = planFromManifest(manifest, 022);
    const std::vector<Json> keys = recordKeys(plan);

    size_t done = 0, failedCount = 0, missingCount = 0;
    Json failures = Json::array();
    Json missing = Json::array();
    // The ranges start at opposite infinities so the first finite value sets both ends; with no
    // finite values they stay infinite when handed to roundedOrNull.
    double lufsMin = HUGE_VAL, lufsMax = -HUGE_VAL, peakMin = HUGE_VAL, peakMax = -HUGE_VAL;
    Json albums = Json::array();
    for (const TrackGroup& group : plan.groups)
    {
        size_t albumDone = 0;
        std::vector<GatingBlocks> albumInput, albumOutput;
        double albumPeak = -HUGE_VAL;
        for (const size_t index : group.tracks)
        {
            const PlannedTrack& track = plan.tracks[index];
            const auto record = records.read(track.line);
            // current needs a record that isDone accepts for the key built now, so a record left
            // from an edited line is no longer current.
            const bool current = record && TrackRecords::isDone(*record, keys[index], false);
            // A stored error counts as a failure only while the record's input and settings match
            // the current key; otherwise the track is counted as missing.
            const bool failedNow = record && record->contains("error") && record->value("input", Json()) == keys[index]["input"]
                                   && record->value("settings", Json()) == keys[index]["settings"];
            // Planning errors count as failures even without a record; the message comes from the
            // plan when it has one, else from the record.
            if (!track.error.empty() || failedNow)
            {
                ++failedCount;
                failures.push_back({{"line", track.line},
                                    {"input", track.request.input.string()},
                                    {"message", track.error.empty() ? (*record)["error"] : Json(track.error)}});
                continue;
            }
            if (!current)
            {
                ++missingCount;
                missing.push_back(track.line);
                continue;
            }
            ++done;
            ++albumDone;
            const Json& output = (*record)["report"]["output"];
            // A missing or non-numeric figure becomes -HUGE_VAL, which the isfinite checks keep
            // out of the ranges.
            const double lufs = output["integratedLufs"].is_number() ? output["integratedLufs"].get<double>() : -HUGE_VAL;
            const double peak = output["truePeakDbtp"].is_number() ? output["truePeakDbtp"].get<double>() : -HUGE_VAL;
            if (std::isfinite(lufs))
            {
                lufsMin = std::min(lufsMin, lufs);
                lufsMax = std::max(lufsMax, lufs);
            }
            if (std::isfinite(peak))
            {
                peakMin = std::min(peakMin, peak);
                peakMax = std::max(peakMax, peak);
                albumPeak = std::max(albumPeak, peak);
            }
            // Only done tracks add blocks, so an album's combined loudness covers its done tracks
            // only.
            if (group.album)
            {
                albumInput.push_back(storedGatingBlocks(*record, "input"));
                albumOutput.push_back(storedGatingBlocks(*record, "output"));
            }
        }
        if (group.album)
        {
            // Measured as one programme from the tracks' stored blocks, within 0.025 LU.
            const auto combined = [](const std::vector<GatingBlocks>& blocks) {
                std::vector<const GatingBlocks*> pointers;
                for (const GatingBlocks& b : blocks)
                    pointers.push_back(&b);
                return GatingBlocks::combinedIntegratedLufs(pointers);
            };
            // With no finite peak, albumPeak stays -HUGE_VAL and goes to roundedOrNull like the
            // empty ranges.
            albums.push_back({{"album", group.albumId},
                              {"tracks", group.tracks.size()},
                              {"done", albumDone},
                              {"inputIntegratedLufs", roundedOrNull(combined(albumInput), 100.0)},
                              {"outputIntegratedLufs", roundedOrNull(combined(albumOutput), 100.0)},
                              {"truePeakDbtp", roundedOrNull(albumPeak, 100.0)}});
        }
    }
    const Json summary = {{"manifest", options.manifest.string()},
                          {"tracks", plan.tracks.size()},
                          {"done", done},
                          {"failed", failedCount},
                          {"missing", missingCount},
                          {"failures", failures},
                          {"missingLines", missing},
                          {"albums", albums},
                          {"integratedLufs", {{"min", roundedOrNull(lufsMin, 100.0)}, {"max", roundedOrNull(lufsMax, 100.0)}}},
                          {"truePeakDbtp", {{"min", roundedOrNull(peakMin, 100.0)}, {"max", roundedOrNull(peakMax, 100.0)}}}};
    ReportStream report(out);
    report.write(formatJson(summary) + "\n");
    if (!report.ok())
    {
        err << errorLine("cannot write the summary to standard output (" + report.failure() + ")");
        return RenderExit::failed;
    }
    // Success only when every planned track is done; any failed or missing track, including one
    // with a planning error, gives RenderExit::failed.
    return done == plan.tracks.size() ? RenderExit::success : RenderExit::failed;
}
