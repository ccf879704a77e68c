#include "RenderCommand.h"

#include "CommandLineOptions.h"
#include "ProgressBar.h"
#include "SoundFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#ifndef PLEXON_VERSION
#define PLEXON_VERSION "unknown"
#endif

namespace
{
namespace fs = std::filesystem;

const char* const programName = "plexon-render";

struct FileJob
{
    RenderRequest request;
    int64_t totalFrames = 0; // for the progress bar; 0 when unknown
    std::atomic<int64_t> framesDone{0};
    std::atomic<double> audioSecondsDone{0.0};
    bool finished = false; // guarded by the command's mutex
    std::optional<RenderReport> report;
    std::string error;
    bool cancelled = false;
};

// The progress line's note on the loudness search: the latest pass of any file or of the album.
class SearchNote
{
public:
    void set(const std::string& who, const LoudnessPass& pass, int number)
    {
        char text[160];
        std::snprintf(text, sizeof(text), "%s loudness pass %d: input gain %+.1f dB -> %.1f LUFS", who.c_str(), number,
                      pass.inputGainDb + 0.0, pass.integratedLufs);
        const std::lock_guard lock(mutex);
        note = text;
    }
    std::string get() const
    {
        const std::lock_guard lock(mutex);
        return note;
    }

private:
    mutable std::mutex mutex;
    std::string note;
};

// Runs `work(i)` for i in 0..count-1 on up to threadCount threads, the calling one included.
void forEachParallel(size_t count, unsigned threadCount, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < std::min<size_t>(threadCount, count); ++t)
        threads.emplace_back(run);
    run();
    for (auto& thread : threads)
        thread.join();
}

struct AlbumGain
{
    LoudnessSearchResult search;
    std::vector<double> trimsDb; // per file: the output gain that evens out the engine's lift
};

// The album's one input gain. The engine's compression lifts a quiet track more than a loud one
// (on the test music, solo drums 0.7 LU more than a full band), so one input gain alone would
// narrow the tracks' differences. Each file therefore also gets an output trim, never above 0 dB
// so the ceiling holds, that brings its lift down to the smallest lift of the album: the engine's
// output gain follows the ceiling linearly, so the trim moves the loudness by exactly its dB.
// Each pass masters every file without writing (several at once) with the trims found so far,
// measures them as one programme, and re-measures at the same gain while the trims still move by
// more than trimSettleDb. Files that cannot be read are left out here; their render reports why.
AlbumGain searchAlbumGain(const CommandLineOptions& options, const RenderEnvironment& environment,
                          unsigned threadCount, SearchNote& note, const std::function<bool()>& cancelled)
{
    constexpr double trimSettleDb = 0.1;
    constexpr int maxTrimRounds = 3;
    const size_t count = options.inputs.size();
    std::vector<double> inputLufs(count, -HUGE_VAL);
    forEachParallel(count, threadCount, [&](size_t i) {
        try
        {
            inputLufs[i] = measureInputLoudness(options.inputs[i], environment.cancelRequested);
        }
        catch (const std::exception&)
        {
        }
    });

    std::vector<double> trims(count, 0.0);
    std::vector<std::vector<double>> trimsByPass; // the trims each counted pass was measured with
    const auto measure = [&](double gainDb) {
        double combined = -HUGE_VAL;
        for (int round = 0; round < maxTrimRounds; ++round)
        {
            std::vector<std::unique_ptr<LoudnessMeter>> meters(count);
            std::atomic<bool> wasCancelled{false};
            forEachParallel(count, threadCount, [&](size_t i) {
                EngineSettings settings = options.settings;
                settings.inputGainDb = gainDb;
                settings.outputGainDb = trims[i];
                try
                {
                    meters[i] = analyseOutputLoudness(options.inputs[i], settings, environment.makeEngine,
                                                      [&](int64_t, double) { return !cancelled(); },
                                                      environment.cancelRequested);
                }
                catch (const RenderCancelled&)
                {
                    wasCancelled = true;
                }
                catch (const std::exception&)
                {
                }
            });
            if (wasCancelled)
                throw RenderCancelled();

            std::vector<const LoudnessMeter*> measured;
            std::vector<double> lifts(count, HUGE_VAL);
            for (size_t i = 0; i < count; ++i)
                if (meters[i])
                {
                    measured.push_back(meters[i].get());
                    const double lift = meters[i]->getIntegratedLufs() - trims[i] - inputLufs[i];
                    if (std::isfinite(lift))
                        lifts[i] = lift;
                }
            combined = LoudnessMeter::combinedIntegratedLufs(measured);
            trimsByPass.resize(static_cast<size_t>(round == 0 ? trimsByPass.size() + 1 : trimsByPass.size()));
            trimsByPass.back() = trims;

            const double smallestLift = *std::min_element(lifts.begin(), lifts.end());
            bool settled = true;
            for (size_t i = 0; i < count; ++i)
            {
                const double trim = std::isfinite(lifts[i]) ? smallestLift - lifts[i] : 0.0;
                settled = settled && std::abs(trim - trims[i]) <= trimSettleDb;
                trims[i] = trim;
            }
            if (settled)
                break;
        }
        return combined;
    };
    AlbumGain album;
    album.search = LoudnessSearch::run(*options.targetLufs, options.settings.inputGainDb, measure,
                                       [&](const LoudnessPass& pass, int number) { note.set("Album", pass, number); });
    for (size_t k = 0; k < album.search.passes.size(); ++k)
        if (album.search.passes[k].inputGainDb == album.search.inputGainDb)
            album.trimsDb = trimsByPass[k];
    album.trimsDb.resize(count, 0.0);
    return album;
}

// The album: its files measured as one programme before and after, its gain and its search.
struct AlbumFigures
{
    double inputLufs = 0.0;
    double outputLufs = 0.0;
    double truePeakDbtp = -HUGE_VAL; // the highest of its files
    int files = 0;
};

AlbumFigures measureAlbum(const std::vector<std::unique_ptr<FileJob>>& jobs)
{
    AlbumFigures album;
    std::vector<const LoudnessMeter*> inputs, outputs;
    for (const auto& job : jobs)
        if (job->report)
        {
            inputs.push_back(job->report->inputMeter.get());
            outputs.push_back(job->report->outputMeter.get());
            album.truePeakDbtp = std::max(album.truePeakDbtp, job->report->outputLevels.truePeakDbtp);
            ++album.files;
        }
    album.inputLufs = LoudnessMeter::combinedIntegratedLufs(inputs);
    album.outputLufs = LoudnessMeter::combinedIntegratedLufs(outputs);
    return album;
}

std::string albumText(const AlbumFigures& album, double inputGainDb, const std::optional<LoudnessSearchResult>& search)
{
    char text[256];
    std::snprintf(text, sizeof(text),
                  "Album    %d files as one programme, input gain %+.1f dB: %.1f LUFS in, %.1f LUFS out, "
                  "true peak %.1f dBTP\n",
                  album.files, inputGainDb + 0.0, album.inputLufs, album.outputLufs, album.truePeakDbtp);
    std::string result = text;
    if (search)
    {
        LoudnessFigures final;
        final.integratedLufs = album.outputLufs;
        final.truePeakDbtp = album.truePeakDbtp;
        result += formatLoudnessTargetText(*search, final);
    }
    return result;
}

nlohmann::ordered_json albumJson(const AlbumFigures& album, double inputGainDb,
                                 const std::optional<LoudnessSearchResult>& search)
{
    const auto number = [](double value, double scale) {
        return std::isfinite(value) ? nlohmann::ordered_json(std::round(value * scale) / scale + 0.0)
                                    : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json json = {{"files", album.files},
                                   {"inputGainDb", number(inputGainDb, 1000.0)},
                                   {"inputIntegratedLufs", number(album.inputLufs, 100.0)},
                                   {"outputIntegratedLufs", number(album.outputLufs, 100.0)},
                                   {"truePeakDbtp", number(album.truePeakDbtp, 100.0)}};
    if (search)
    {
        LoudnessFigures final;
        final.integratedLufs = album.outputLufs;
        final.truePeakDbtp = album.truePeakDbtp;
        json["loudnessTarget"] = loudnessTargetJson(*search, final);
    }
    return json;
}

std::string errorLine(const std::string& message)
{
    return std::string(programName) + ": error: " + message + "\n";
}

// Output paths for a batch, refusing collisions before anything is written; the output folder is
// created only once the whole command line has passed.
void assignBatchOutputs(const CommandLineOptions& options, std::vector<std::unique_ptr<FileJob>>& jobs)
{
    std::error_code error;
    if (fs::exists(options.output, error) && !fs::is_directory(options.output, error))
        throw UsageError("the output folder '" + options.output.string() + "' is a file");

    std::map<fs::path, fs::path> claimed; // output -> input
    for (auto& job : jobs)
    {
        job->request.output = options.batchOutputFor(job->request.input);
        const fs::path key = job->request.output.lexically_normal();
        if (const auto it = claimed.find(key); it != claimed.end())
            throw UsageError("'" + it->second.string() + "' and '" + job->request.input.string()
                             + "' would both be written to '" + job->request.output.string() + "'");
        claimed.emplace(key, job->request.input);
    }

    fs::create_directories(options.output, error);
    if (error)
        throw UsageError("cannot create the output folder '" + options.output.string() + "': " + error.message());
}

// The length of an input for the progress bar, read from regular files only: reading a pipe's
// header here would take it away from the render.
int64_t knownLength(const fs::path& input)
{
    std::error_code error;
    if (!fs::is_regular_file(input, error))
        return 0;
    try
    {
        return SoundFileReader(input).getKnownLength().value_or(0);
    }
    catch (const std::exception&)
    {
        return 0; // the render reports why the file cannot be read
    }
}

std::string batchJson(const std::vector<std::unique_ptr<FileJob>>& jobs, const nlohmann::ordered_json& album)
{
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& job : jobs)
        files.push_back(job->report ? reportJson(*job->report)
                                    : nlohmann::ordered_json{{"inputFile", job->request.input.string()},
                                                             {"outputFile", job->request.output.string()},
                                                             {"error", job->error}});
    nlohmann::ordered_json json = {{"files", files}};
    if (!album.is_null())
        json["album"] = album;
    return formatJson(json);
}
} // namespace

int runRenderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const RenderEnvironment& environment)
{
    CommandLineOptions options;
    std::vector<std::unique_ptr<FileJob>> jobs;
    try
    {
        options = CommandLineOptions::parse(args);
        if (options.mode == CommandLineOptions::Mode::help || options.mode == CommandLineOptions::Mode::version)
        {
            if (options.mode == CommandLineOptions::Mode::help)
                out << usageText();
            else
                out << programName << " " << PLEXON_VERSION << "\n";
            if (out.flush())
                return RenderExit::success;
            err << errorLine(std::string("cannot write to standard output (") + std::strerror(errno) + ")");
            return RenderExit::failed;
        }
        for (const auto& input : options.inputs)
        {
            auto job = std::make_unique<FileJob>();
            job->request.input = input;
            job->request.output = options.output;
            job->request.settings = options.settings;
            job->request.bitDepth = options.bitDepth;
            job->request.umaskBits = environment.umaskBits;
            job->request.cancelRequested = environment.cancelRequested;
            jobs.push_back(std::move(job));
        }
        if (options.mode == CommandLineOptions::Mode::batch)
            assignBatchOutputs(options, jobs);
    }
    catch (const UsageError& e)
    {
        err << errorLine(e.what());
        return RenderExit::usage;
    }

    const bool batch = options.mode == CommandLineOptions::Mode::batch;
    if (environment.interactive)
        for (auto& job : jobs)
            job->totalFrames = knownLength(job->request.input);

    std::mutex mutex;
    SearchNote searchNote;
    std::condition_variable jobFinished;
    std::atomic<size_t> nextJob{0};
    const auto cancelled = [&] { return environment.cancelRequested != nullptr && environment.cancelRequested->load(); };

    const auto worker = [&] {
        for (size_t index = nextJob++; index < jobs.size(); index = nextJob++)
        {
            FileJob& job = *jobs[index];
            std::optional<RenderReport> report;
            std::string error;
            bool wasCancelled = false;
            try
            {
                if (cancelled())
                    throw RenderCancelled();
                std::optional<LoudnessSearchResult> search;
                if (options.targetLufs && !options.album)
                {
                    checkRenderRequest(job.request); // before the passes, which a bad output would waste
                    // The passes draw no bar: the bar counts the render that follows.
                    const auto measure = [&](double gainDb) {
                        EngineSettings settings = job.request.settings;
                        settings.inputGainDb = gainDb;
                        return analyseOutputLoudness(job.request.input, settings, environment.makeEngine,
                                                     [&](int64_t, double) { return !cancelled(); },
                                                     environment.cancelRequested)
                            ->getIntegratedLufs();
                    };
                    search = LoudnessSearch::run(*options.targetLufs, job.request.settings.inputGainDb, measure,
                                                 [&](const LoudnessPass& pass, int number) {
                                                     searchNote.set(job.request.input.filename().string(), pass, number);
                                                 });
                    job.request.settings.inputGainDb = search->inputGainDb;
                }
                report = renderFile(job.request, environment.makeEngine, [&](int64_t framesDone, double sampleRate) {
                    job.framesDone = framesDone;
                    job.audioSecondsDone = static_cast<double>(framesDone) / sampleRate;
                    return !cancelled();
                });
                report->loudnessTarget = std::move(search);
            }
            catch (const RenderCancelled&)
            {
                wasCancelled = true;
                error = "interrupted";
            }
            catch (const std::exception& e)
            {
                error = e.what();
            }
            {
                const std::lock_guard lock(mutex);
                job.report = std::move(report);
                job.error = std::move(error);
                job.cancelled = wasCancelled;
                job.finished = true;
            }
            jobFinished.notify_all();
        }
    };

    unsigned threadCount = std::max(1u, environment.hardwareThreads);
    if (options.jobs > 0)
        threadCount = std::min(threadCount, static_cast<unsigned>(options.jobs));
    threadCount = std::min(threadCount, static_cast<unsigned>(jobs.size()));

    // The album's gain is found before any file is written; its passes show on the progress line.
    std::optional<LoudnessSearchResult> albumSearch;
    std::optional<AlbumGain> albumGain;
    if (options.album && options.targetLufs)
    {
        std::atomic<bool> searching{true};
        std::thread progressLine;
        if (environment.interactive)
            progressLine = std::thread([&] {
                std::unique_lock lock(mutex);
                while (searching)
                {
                    jobFinished.wait_for(lock, std::chrono::milliseconds(100));
                    if (const std::string note = searchNote.get(); !note.empty())
                        err << "\r" << note << "\033[K" << std::flush;
                }
                err << ProgressBar::clearLine() << std::flush;
            });
        try
        {
            albumGain = searchAlbumGain(options, environment, threadCount, searchNote, cancelled);
            albumSearch = albumGain->search;
        }
        catch (const RenderCancelled&)
        {
        }
        searching = false;
        jobFinished.notify_all();
        if (progressLine.joinable())
            progressLine.join();
        if (!albumSearch)
        {
            err << errorLine("interrupted; unfinished outputs were removed");
            return RenderExit::interrupted;
        }
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            jobs[i]->request.settings.inputGainDb = albumGain->search.inputGainDb;
            jobs[i]->request.settings.outputGainDb = albumGain->trimsDb[i];
        }
    }

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t)
        threads.emplace_back(worker);

    // The calling thread reports finished files in the given order and draws the progress bar.
    // A bar when every length is known, otherwise the audio done so far.
    int64_t totalFrames = 0;
    bool lengthsKnown = true;
    for (const auto& job : jobs)
    {
        totalFrames += job->totalFrames;
        lengthsKnown = lengthsKnown && job->totalFrames > 0;
    }
    // Once the report cannot be written (a full disk, a closed pipe), the renders go on; the
    // failure is said at the end.
    bool reportWritten = true;
    std::string reportError;
    const auto checkReport = [&] {
        out.flush();
        if (reportWritten && !out)
        {
            reportWritten = false;
            reportError = std::strerror(errno);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    bool barShown = false;
    bool anyFailed = false;
    bool anyCancelled = false;
    size_t nextToReport = 0;
    int reportsPrinted = 0;
    {
        std::unique_lock lock(mutex);
        while (nextToReport < jobs.size())
        {
            jobFinished.wait_for(lock, std::chrono::milliseconds(100));
            while (nextToReport < jobs.size() && jobs[nextToReport]->finished)
            {
                FileJob& job = *jobs[nextToReport++];
                if (barShown)
                {
                    err << ProgressBar::clearLine();
                    barShown = false;
                }
                const std::string input = job.request.input.string();
                if (!job.report)
                {
                    anyFailed = true;
                    anyCancelled = anyCancelled || job.cancelled;
                    if (!job.cancelled)
                        err << errorLine(input + ": " + job.error);
                    continue;
                }
                for (const auto& warning : job.report->warnings)
                    err << programName << ": warning: " << input << ": " << warning << "\n";
                if (options.report == CommandLineOptions::ReportFormat::text)
                    out << (reportsPrinted++ > 0 ? "\n" : "") << formatReportText(*job.report);
                else if (!batch)
                    out << formatJson(reportJson(*job.report)) << "\n";
                checkReport();
            }

            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (environment.interactive && nextToReport < jobs.size() && elapsed >= ProgressBar::showAfterSeconds)
            {
                int64_t done = 0;
                double audioSecondsDone = 0.0;
                int filesDone = 0;
                for (const auto& job : jobs)
                {
                    done += job->finished ? job->totalFrames : std::min(job->framesDone.load(), job->totalFrames);
                    audioSecondsDone += job->audioSecondsDone.load();
                    filesDone += job->finished ? 1 : 0;
                }
                const int filesTotal = static_cast<int>(jobs.size());
                const std::string note = options.album ? std::string() : searchNote.get();
                err << (lengthsKnown ? ProgressBar::format(static_cast<double>(done) / static_cast<double>(totalFrames),
                                                           elapsed, filesDone, filesTotal, note)
                                     : ProgressBar::formatUnknownLength(audioSecondsDone, elapsed, filesDone, filesTotal))
                    << std::flush;
                barShown = true;
            }
        }
    }
    for (auto& thread : threads)
        thread.join();

    nlohmann::ordered_json album;
    if (options.album)
    {
        const AlbumFigures figures = measureAlbum(jobs);
        const double albumGainDb = albumSearch ? albumSearch->inputGainDb : options.settings.inputGainDb;
        if (options.report == CommandLineOptions::ReportFormat::text)
        {
            out << "\n" << albumText(figures, albumGainDb, albumSearch);
            checkReport();
        }
        album = albumJson(figures, albumGainDb, albumSearch);
    }
    if (batch && options.report == CommandLineOptions::ReportFormat::json)
    {
        out << batchJson(jobs, album) << "\n";
        checkReport();
    }
    if (anyCancelled)
    {
        err << errorLine("interrupted; unfinished outputs were removed");
        return RenderExit::interrupted;
    }
    if (!reportWritten)
    {
        const size_t written = static_cast<size_t>(std::count_if(jobs.begin(), jobs.end(), [](const auto& job) {
            return job->report.has_value();
        }));
        err << errorLine("cannot write the report to standard output (" + reportError + "); "
                         + (written == 1 ? "the mastered file was written all the same"
                                         : std::to_string(written) + " mastered files were written all the same"));
        return RenderExit::failed;
    }
    return anyFailed ? RenderExit::failed : RenderExit::success;
}
