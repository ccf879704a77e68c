/*
 * Runs the render command: it parses the command line, answers help and version itself, hands the
 * summary and manifest modes to their own runners, and masters single files and batches in
 * runFiles. runFiles builds a RenderPlan and gives RenderRun a listener whose onTrack and onAlbum
 * callbacks receive each outcome. Those callbacks print text reports, gather JSON for a batch,
 * write HTML pages through HtmlPages, and set failure and cancellation flags local to runFiles.
 * After the run, these flags choose the final JSON, the interrupted message and the exit code. A
 * usage error or any other exception that escapes becomes the usage exit code.
 */
#include "RenderCommand.h"

#include "AtomicFile.h"
#include "CatalogueCommand.h"
#include "CommandLineOptions.h"
#include "CommandReporting.h"
#include "HtmlReport.h"
#include "ProgramVersion.h"
#include "RenderPlan.h"
#include "RenderRun.h"
#include "SoundFileWriter.h"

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



// The HTML pages of a single file or a batch: each file's page as soon as it is mastered (so that
// its curves can go), the batch's index at the end.
class HtmlPages
{
public:
    // Album groups that have a target record it for each of their track indices, so addTrack shows
    // the album's target in place of the track's own. Pages get mode 0666 without the umask bits;
    // for example, umask 022 gives 0644.
    HtmlPages(const CommandLineOptions& options, const RenderPlan& plan, mode_t umaskBits)
        : pagePath(options.html), batch(options.mode == CommandLineOptions::Mode::batch),
          mode(0666 & ~umaskBits)
    {
        for (const TrackGroup& group : plan.groups)
            for (const size_t index : group.tracks)
                if (group.album && group.targetLufs)
                    targets[index] = *group.targetLufs;
        // A failure to create the folder is not reported here; addTrack and finish report any page
        // they cannot write.
        std::error_code ignored;
        if (pagePath.has_parent_path())
            fs::create_directories(pagePath.parent_path(), ignored);
    }

    // An empty html path means no pages; runFiles then neither gathers curves nor calls the other
    // methods.
    bool wanted() const { return !pagePath.empty(); }

    // Writes the track's page; returns the reason when it cannot.
    std::optional<std::string> addTrack(size_t index, const PlannedTrack& track, const RenderReport& report)
    {
        // In a batch, pagePath names the index and each page sits beside it, named after the
        // output plus .html; for example, out/song.wav gives song.wav.html. A single file writes
        // straight to pagePath.
        const fs::path page = batch ? pagePath.parent_path() / (track.request.output.filename().string() + ".html")
                                    : pagePath;
        std::optional<double> target = track.targetLufs;
        if (const auto albumTarget = targets.find(index); albumTarget != targets.end())
            target = albumTarget->second;
        if (!writeFileAtomically(page, HtmlReport::page(report, page, target), mode))
            return "cannot write the HTML page '" + page.string() + "' (" + std::strerror(errno) + ")";
        // Only a batch keeps index entries, and each entry links its page by file name alone
        // because the index and the pages share a folder.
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
        // A single file has no index, so finish succeeds without writing anything.
        if (!batch || writeFileAtomically(pagePath, HtmlReport::indexPage(entries, album), mode))
            return std::nullopt;
        return "cannot write the HTML index '" + pagePath.string() + "' (" + std::strerror(errno) + ")";
    }

private:
    fs::path pagePath;
    bool batch;
    mode_t mode;
    // Maps a track index to its album's target in LUFS; tracks outside a targeted album have no
    // entry.
    std::map<size_t, double> targets;
    // Index rows, in the order the tracks were added.
    std::vector<HtmlReport::IndexEntry> entries;
};

// A single file or a batch (--album included).
int runFiles(const CommandLineOptions& options, std::ostream& out, std::ostream& err,
             const RenderEnvironment& environment)
{
    RenderPlan plan = planFromOptions(options, environment.umaskBits);
    const bool batch = options.mode == CommandLineOptions::Mode::batch;
    const bool json = options.report == CommandLineOptions::ReportFormat::json;
    // A streamed output cannot be removed after an interruption, which changes the final message.
    const bool streamed = !batch && isStreamedOutput(options.output);

    // Standard output that carries the audio carries nothing else: the report goes to stderr.
    ReportStream report(!batch && writesToStandardOutput(options.output) ? err : out);
    std::vector<Json> filesJson;
    std::optional<Json> albumFigures;
    bool anyFailed = false;
    bool anyCancelled = false;
    size_t filesWritten = 0;
    int reportsPrinted = 0;
    // The failure of the only file, used for its JSON error object; a batch keeps errors in
    // filesJson instead.
    std::optional<std::string> singleError;
    HtmlPages pages(options, plan, environment.umaskBits);
    // Curves are gathered only when HTML pages are wanted.
    for (PlannedTrack& track : plan.tracks)
        track.request.collectCurves = pages.wanted();

    RenderRun::Listener listener;
    // Receives each track's index into plan.tracks; a missing report means the track failed or was
    // cancelled.
    listener.onTrack = [&](size_t index, const TrackOutcome& outcome) {
        const PlannedTrack& track = plan.tracks[index];
        const std::string input = track.request.input.string();
        if (!outcome.report)
        {
            anyFailed = true;
            anyCancelled = anyCancelled || outcome.cancelled;
            // A cancelled track prints no line of its own, because the single interrupted line at
            // the end stands for all of them.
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
        // Counted even if the page then fails, since the audio exists; reportFailureExit is given
        // this count.
        ++filesWritten;
        if (pages.wanted())
            if (const auto failure = pages.addTrack(index, track, *outcome.report))
            {
                anyFailed = true;
                err << errorLine(input + ": " + *failure);
            }
        warn(err, input, *outcome.report);
        // Text goes out per track, with a blank line before each report after the first. A single
        // file's JSON goes out at once, while a batch gathers one object per file for a document
        // at the end.
        if (!json)
        {
            std::string text(reportsPrinted++ > 0 ? "\n" : "");
            text += formatReportText(*outcome.report);
            report.write(text);
        }
        else if (!batch)
            report.write(formatJson(reportJson(*outcome.report)) + "\n");
        else
            filesJson.push_back(reportJson(*outcome.report));
    };
    // The album figures are kept even for text output, because the HTML index also uses them.
    listener.onAlbum = [&](const TrackGroup&, const AlbumOutcome& album) {
        if (!json)
            report.write(std::string("\n").append(albumText(album)));
        albumFigures = albumJson(album);
    };

    RenderRun run(plan, environment, threadsFor(options, environment), err);
    const bool finished = run.run(listener);
    // run returning false counts as cancelled, even if no track reported a cancellation.
    anyCancelled = anyCancelled || !finished;
    // An interrupted batch writes no index, so no index describes a partial batch.
    if (pages.wanted() && batch && !anyCancelled)
        if (const auto failure = pages.finish(albumFigures))
        {
            anyFailed = true;
            err << errorLine(*failure);
        }

    // A batch always prints one JSON document, with an error member when interrupted. A single
    // file prints an error object only when it failed or was interrupted; on success its report
    // has already gone out.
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

    // Interruption outranks every other outcome and gives exit 130.
    if (anyCancelled)
    {
        err << errorLine(streamed ? "interrupted; the stream was ended early"
                                  : "interrupted; unfinished outputs were removed");
        return RenderExit::interrupted;
    }
    // A failure to write the reports is checked before the per-file failures.
    if (!report.ok())
        return reportFailureExit(err, report, filesWritten);
    return anyFailed ? RenderExit::failed : RenderExit::success;
}
} // namespace

int runRenderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const RenderEnvironment& environment)
{
    // JSON is detected from the raw arguments before parsing, so that a usage error can still be
    // reported as JSON.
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
            // Help and version succeed only if standard output takes them; a failed flush gives
            // exit 1 with the reason.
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
        // Either kind of exception prints the same error line, adds JSON on out when asked, and
        // returns the usage code.
        if (json)
            out << errorJson(RenderExit::usage, e.what()) << std::flush;
        return RenderExit::usage;
    }
}

