#include "RenderCommand.h"

#include "AtomicFile.h"
#include "CommandLineOptions.h"
#include "GatingBlocks.h"
#include "HtmlReport.h"
#include "Manifest.h"
#include "ProgramVersion.h"
#include "RenderPlan.h"
#include "RenderRun.h"
#include "ShardSplit.h"
#include "SoundFileWriter.h"
#include "TrackRecords.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const char* const programName = "plexon-render";

std::string errorLine(const std::string& message)
{
    return std::string(programName) + ": error: " + message + "\n";
}

Json number(double value, double scale)
{
    return std::isfinite(value) ? Json(std::round(value * scale) / scale + 0.0) : Json(nullptr);
}

// Whether the command line asks for a JSON report, read before parsing so that even a command line
// that does not parse gets its JSON error. The last --report wins, as in the parser.
bool asksForJson(const std::vector<std::string>& args)
{
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--")
            break;
        if (args[i] == "--report" && i + 1 < args.size())
            json = args[++i] == "json";
        else if (args[i].rfind("--report=", 0) == 0)
            json = args[i] == "--report=json";
    }
    return json;
}

// The one JSON object of a command that failed as a whole or on its only file.
std::string errorJson(int code, const std::string& message, const std::optional<std::string>& file = std::nullopt)
{
    Json error = {{"code", code}, {"message", message}};
    if (file)
        error["file"] = *file;
    return formatJson(Json{{"error", error}}) + "\n";
}

std::string albumText(const AlbumOutcome& album)
{
    if (album.files == 0)
        return "Album    no file of the album was mastered\n";
    char text[256];
    std::snprintf(text, sizeof(text),
                  "Album    %d files as one programme, input gain %+.1f dB: %.1f LUFS in, %.1f LUFS out, "
                  "true peak %.1f dBTP\n",
                  album.files, album.inputGainDb + 0.0, album.inputLufs, album.outputLufs, album.truePeakDbtp);
    std::string result = text;
    if (album.search)
    {
        LoudnessFigures final;
        final.integratedLufs = album.outputLufs;
        final.truePeakDbtp = album.truePeakDbtp;
        result += formatLoudnessTargetText(*album.search, final);
    }
    return result;
}

Json albumJson(const AlbumOutcome& album)
{
    Json json = {{"files", album.files},
                 {"inputGainDb", number(album.inputGainDb, 1000.0)},
                 {"inputIntegratedLufs", number(album.inputLufs, 100.0)},
                 {"outputIntegratedLufs", number(album.outputLufs, 100.0)},
                 {"truePeakDbtp", number(album.truePeakDbtp, 100.0)}};
    if (album.search)
    {
        LoudnessFigures final;
        final.integratedLufs = album.outputLufs;
        final.truePeakDbtp = album.truePeakDbtp;
        json["loudnessTarget"] = loudnessTargetJson(*album.search, final);
    }
    return json;
}

unsigned threadsFor(const CommandLineOptions& options, const RenderEnvironment& environment)
{
    unsigned threadCount = std::max(1u, environment.hardwareThreads);
    if (options.jobs > 0)
        threadCount = std::min(threadCount, static_cast<unsigned>(options.jobs));
    return threadCount;
}

// Writes the reports of a run. Once the report cannot be written (a full disk, a closed pipe), the
// renders go on; the failure is said at the end.
class ReportStream
{
public:
    explicit ReportStream(std::ostream& s) : stream(s) {}

    void write(const std::string& text)
    {
        stream << text;
        stream.flush();
        if (written && !stream)
        {
            written = false;
            reason = std::strerror(errno);
        }
    }
    bool ok() const { return written; }
    const std::string& failure() const { return reason; }

private:
    std::ostream& stream;
    bool written = true;
    std::string reason;
};

int reportFailureExit(std::ostream& err, const ReportStream& report, size_t filesWritten)
{
    err << errorLine("cannot write the report to standard output (" + report.failure() + "); "
                     + (filesWritten == 1 ? "the mastered file was written all the same"
                                          : std::to_string(filesWritten) + " mastered files were written all the same"));
    return RenderExit::failed;
}

void warn(std::ostream& err, const std::string& input, const RenderReport& report)
{
    for (const auto& warning : report.warnings)
        err << programName << ": warning: " << input << ": " << warning << "\n";
}

// The HTML pages of a single file or a batch: each file's page as soon as it is mastered (so that
// its curves can go), the batch's index at the end.
class HtmlPages
{
public:
    HtmlPages(const CommandLineOptions& options, const RenderPlan& plan, mode_t umaskBits)
        : pagePath(options.html), batch(options.mode == CommandLineOptions::Mode::batch),
          mode(0666 & ~umaskBits)
    {
        for (const TrackGroup& group : plan.groups)
            for (const size_t index : group.tracks)
                if (group.album && group.targetLufs)
                    targets[index] = *group.targetLufs;
        std::error_code ignored;
        if (pagePath.has_parent_path())
            fs::create_directories(pagePath.parent_path(), ignored);
    }

    bool wanted() const { return !pagePath.empty(); }

    // Writes the track's page; returns the reason when it cannot.
    std::optional<std::string> addTrack(size_t index, const PlannedTrack& track, const RenderReport& report)
    {
        const fs::path page = batch ? pagePath.parent_path() / (track.request.output.filename().string() + ".html")
                                    : pagePath;
        std::optional<double> target = track.targetLufs;
        if (const auto albumTarget = targets.find(index); albumTarget != targets.end())
            target = albumTarget->second;
        if (!writeFileAtomically(page, HtmlReport::page(report, page, target), mode))
            return "cannot write the HTML page '" + page.string() + "' (" + std::strerror(errno) + ")";
        if (batch)
            entries.push_back(HtmlReport::indexEntry(report, page.filename().string()));
        return std::nullopt;
    }

    void addFailure(const std::string& input, const std::string& error)
    {
        if (batch)
            entries.push_back(HtmlReport::failedIndexEntry(input, error));
    }

    // Writes the batch's index; returns the reason when it cannot.
    std::optional<std::string> finish(const std::optional<Json>& album)
    {
        if (!batch || writeFileAtomically(pagePath, HtmlReport::indexPage(entries, album), mode))
            return std::nullopt;
        return "cannot write the HTML index '" + pagePath.string() + "' (" + std::strerror(errno) + ")";
    }

private:
    fs::path pagePath;
    bool batch;
    mode_t mode;
    std::map<size_t, double> targets;
    std::vector<HtmlReport::IndexEntry> entries;
};

// A single file or a batch (--album included).
int runFiles(const CommandLineOptions& options, std::ostream& out, std::ostream& err,
             const RenderEnvironment& environment)
{
    RenderPlan plan = planFromOptions(options, environment.umaskBits);
    const bool batch = options.mode == CommandLineOptions::Mode::batch;
    const bool json = options.report == CommandLineOptions::ReportFormat::json;
    const bool streamed = !batch && isStreamedOutput(options.output);

    // Standard output that carries the audio carries nothing else: the report goes to stderr.
    ReportStream report(!batch && writesToStandardOutput(options.output) ? err : out);
    std::vector<Json> filesJson;
    std::optional<Json> albumFigures;
    bool anyFailed = false;
    bool anyCancelled = false;
    size_t filesWritten = 0;
    int reportsPrinted = 0;
    std::optional<std::string> singleError;
    HtmlPages pages(options, plan, environment.umaskBits);
    for (PlannedTrack& track : plan.tracks)
        track.request.collectCurves = pages.wanted();

    RenderRun::Listener listener;
    listener.onTrack = [&](size_t index, const TrackOutcome& outcome) {
        const PlannedTrack& track = plan.tracks[index];
        const std::string input = track.request.input.string();
        if (!outcome.report)
        {
            anyFailed = true;
            anyCancelled = anyCancelled || outcome.cancelled;
            if (!outcome.cancelled)
                err << errorLine(input + ": " + outcome.error);
            if (batch)
                filesJson.push_back(
                    {{"inputFile", input}, {"outputFile", track.request.output.string()}, {"error", outcome.error}});
            else
                singleError = outcome.error;
            if (pages.wanted())
                pages.addFailure(input, outcome.cancelled ? "interrupted" : outcome.error);
            return;
        }
        ++filesWritten;
        if (pages.wanted())
            if (const auto failure = pages.addTrack(index, track, *outcome.report))
            {
                anyFailed = true;
                err << errorLine(input + ": " + *failure);
            }
        warn(err, input, *outcome.report);
        if (!json)
            report.write((reportsPrinted++ > 0 ? "\n" : "") + formatReportText(*outcome.report));
        else if (!batch)
            report.write(formatJson(reportJson(*outcome.report)) + "\n");
        else
            filesJson.push_back(reportJson(*outcome.report));
    };
    listener.onAlbum = [&](const TrackGroup&, const AlbumOutcome& album) {
        if (!json)
            report.write("\n" + albumText(album));
        albumFigures = albumJson(album);
    };

    RenderRun run(plan, environment, threadsFor(options, environment), err);
    const bool finished = run.run(listener);
    anyCancelled = anyCancelled || !finished;
    if (pages.wanted() && batch && !anyCancelled)
        if (const auto failure = pages.finish(albumFigures))
        {
            anyFailed = true;
            err << errorLine(*failure);
        }

    if (json && batch)
    {
        Json all = {{"files", filesJson}};
        if (albumFigures)
            all["album"] = *albumFigures;
        if (anyCancelled)
            all["error"] = {{"code", RenderExit::interrupted}, {"message", "interrupted"}};
        report.write(formatJson(all) + "\n");
    }
    else if (json && !batch && (singleError || anyCancelled))
        report.write(errorJson(anyCancelled ? RenderExit::interrupted : RenderExit::failed,
                               anyCancelled ? "interrupted" : *singleError, plan.tracks.front().request.input.string()));

    if (anyCancelled)
    {
        err << errorLine(streamed ? "interrupted; the stream was ended early"
                                  : "interrupted; unfinished outputs were removed");
        return RenderExit::interrupted;
    }
    if (!report.ok())
        return reportFailureExit(err, report, filesWritten);
    return anyFailed ? RenderExit::failed : RenderExit::success;
}

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return "unknown";
    return name;
}

// Each planned track's key for the records; an album's tracks share a digest of its members.
std::vector<Json> recordKeys(const RenderPlan& plan)
{
    std::vector<Json> keys(plan.tracks.size());
    for (const TrackGroup& group : plan.groups)
    {
        std::string albumKey;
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
            keys[index] = TrackRecords::keyOf(track, group.album ? group.targetLufs : track.targetLufs,
                                              group.albumId, albumKey);
        }
    }
    return keys;
}

// An album track's gating blocks, compact, so that the summary can measure its album as one
// programme however many runs made its tracks.
constexpr double storedBlockStepLu = 0.05;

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
    if (blocks.value("stepLu", 0.0) != storedBlockStepLu || !blocks.contains(which) || !blocks[which].is_array())
        return {};
    for (const Json& entry : blocks[which])
    {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_integer() || !entry[1].is_number_integer()
            || entry[1].get<int64_t>() < 0 || entry[1].get<int64_t>() > maxBlocksPerStep
            || std::abs(entry[0].get<int64_t>()) > 100000)
            return {};
        histogram.emplace_back(entry[0].get<int>(), entry[1].get<int>());
    }
    return GatingBlocks::fromHistogram(histogram, storedBlockStepLu);
}

ManifestDefaults manifestDefaults(const CommandLineOptions& options)
{
    ManifestDefaults defaults;
    defaults.settings = options.settings;
    defaults.bitDepth = options.bitDepth;
    defaults.targetLufs = options.targetLufs;
    return defaults;
}

// One part of a manifest: the tracks not yet done, each recorded when it ends.
int runManifest(const CommandLineOptions& options, std::ostream& out, std::ostream& err,
                const RenderEnvironment& environment)
{
    const auto shard = chooseShard(options.shard, options.shardCount, [](const char* name) { return std::getenv(name); });
    const auto manifest = readManifest(options.manifest, manifestDefaults(options));
    const TrackRecords records(options.records);
    RenderPlan plan = planFromManifest(manifest, environment.umaskBits);
    const std::vector<Json> keys = recordKeys(plan);
    selectShard(plan, shard);

    // The part's tracks that an earlier run finished are skipped; an album whose tracks are all
    // done is skipped whole, otherwise its search still reads every track.
    size_t inPart = 0, alreadyDone = 0;
    for (const TrackGroup& group : plan.groups)
        for (const size_t index : group.tracks)
        {
            PlannedTrack& track = plan.tracks[index];
            ++inPart;
            if (!track.error.empty())
                continue;
            if (isStreamedOutput(track.request.output))
            {
                track.error = "the output '" + track.request.output.string()
                              + "' is a stream (standard output, a pipe or a device); a catalogue keeps each "
                                "output's checksum to know it is done, so its outputs must be files";
                continue;
            }
            if (const auto record = records.read(track.line); record && TrackRecords::isDone(*record, keys[index], true))
            {
                track.render = false;
                ++alreadyDone;
                continue;
            }
            std::error_code error;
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
    listener.onTrack = [&](size_t index, const TrackOutcome& outcome) {
        const PlannedTrack& track = plan.tracks[index];
        const std::string input = track.request.input.string();
        if (outcome.cancelled)
        {
            anyCancelled = true;
            return; // unfinished: no record, so the next run renders it
        }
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
                record["outputSize"] = static_cast<int64_t>(fs::file_size(track.request.output, sizeError));
                record["outputChecksum"] = sha256OfFile(track.request.output);
                record["report"] = reportJson(*outcome.report);
                if (!keys[index]["settings"]["album"].is_null())
                    record["gatingBlocks"] = gatingBlocksJson(*outcome.report);
            }
            catch (const std::exception& e)
            {
                error = e.what();
            }
        }
        if (!error.empty())
        {
            record.erase("outputSize");
            record.erase("outputChecksum");
            record["error"] = error;
        }
        try
        {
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
        Json figures = {{"album", group.albumId}};
        figures.update(albumJson(album));
        albums.push_back(std::move(figures));
    };

    RenderRun run(plan, environment, threadsFor(options, environment), err);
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
    if (anyCancelled)
    {
        err << errorLine("interrupted; unfinished outputs were removed");
        return RenderExit::interrupted;
    }
    if (!report.ok())
        return reportFailureExit(err, report, rendered);
    return failed > 0 ? RenderExit::failed : RenderExit::success;
}

// The records of a whole manifest as one JSON object.
int runSummary(const CommandLineOptions& options, std::ostream& out, std::ostream& err)
{
    const auto manifest = readManifest(options.manifest, manifestDefaults(options));
    const TrackRecords records(options.records);
    const RenderPlan plan = planFromManifest(manifest, 022);
    const std::vector<Json> keys = recordKeys(plan);

    size_t done = 0, failedCount = 0, missingCount = 0;
    Json failures = Json::array();
    Json missing = Json::array();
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
            const bool current = record && TrackRecords::isDone(*record, keys[index], false);
            const bool failedNow = record && record->contains("error") && record->value("input", Json()) == keys[index]["input"]
                                   && record->value("settings", Json()) == keys[index]["settings"];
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
            albums.push_back({{"album", group.albumId},
                              {"tracks", group.tracks.size()},
                              {"done", albumDone},
                              {"inputIntegratedLufs", number(combined(albumInput), 100.0)},
                              {"outputIntegratedLufs", number(combined(albumOutput), 100.0)},
                              {"truePeakDbtp", number(albumPeak, 100.0)}});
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
                          {"integratedLufs", {{"min", number(lufsMin, 100.0)}, {"max", number(lufsMax, 100.0)}}},
                          {"truePeakDbtp", {{"min", number(peakMin, 100.0)}, {"max", number(peakMax, 100.0)}}}};
    ReportStream report(out);
    report.write(formatJson(summary) + "\n");
    if (!report.ok())
    {
        err << errorLine("cannot write the summary to standard output (" + report.failure() + ")");
        return RenderExit::failed;
    }
    return done == plan.tracks.size() ? RenderExit::success : RenderExit::failed;
}
} // namespace

int runRenderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const RenderEnvironment& environment)
{
    const bool json = asksForJson(args);
    CommandLineOptions options;
    try
    {
        options = CommandLineOptions::parse(args);
        if (options.mode == CommandLineOptions::Mode::help || options.mode == CommandLineOptions::Mode::version)
        {
            if (options.mode == CommandLineOptions::Mode::help)
                out << usageText();
            else
                out << programName << " " << programVersion << "\n";
            if (out.flush())
                return RenderExit::success;
            err << errorLine(std::string("cannot write to standard output (") + std::strerror(errno) + ")");
            return RenderExit::failed;
        }
        if (options.mode == CommandLineOptions::Mode::summary)
            return runSummary(options, out, err);
        if (options.mode == CommandLineOptions::Mode::manifest)
            return runManifest(options, out, err, environment);
        return runFiles(options, out, err, environment);
    }
    catch (const UsageError& e)
    {
        err << errorLine(e.what());
        if (json)
            out << errorJson(RenderExit::usage, e.what()) << std::flush;
        return RenderExit::usage;
    }
    catch (const std::exception& e)
    {
        // The manifest or the records folder cannot be used: nothing was rendered.
        err << errorLine(e.what());
        if (json)
            out << errorJson(RenderExit::usage, e.what()) << std::flush;
        return RenderExit::usage;
    }
}
