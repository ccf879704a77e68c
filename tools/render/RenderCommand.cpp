#include "RenderCommand.h"

#include "CommandLineOptions.h"
#include "ProgressBar.h"
#include "SoundFileReader.h"

#include <algorithm>
#include <cerrno>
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

std::string batchJson(const std::vector<std::unique_ptr<FileJob>>& jobs)
{
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& job : jobs)
        files.push_back(job->report ? reportJson(*job->report)
                                    : nlohmann::ordered_json{{"inputFile", job->request.input.string()},
                                                             {"outputFile", job->request.output.string()},
                                                             {"error", job->error}});
    return formatJson({{"files", files}});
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
                report = renderFile(job.request, environment.makeEngine, [&](int64_t framesDone, double sampleRate) {
                    job.framesDone = framesDone;
                    job.audioSecondsDone = static_cast<double>(framesDone) / sampleRate;
                    return !cancelled();
                });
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
                err << (lengthsKnown ? ProgressBar::format(static_cast<double>(done) / static_cast<double>(totalFrames),
                                                           elapsed, filesDone, filesTotal)
                                     : ProgressBar::formatUnknownLength(audioSecondsDone, elapsed, filesDone, filesTotal))
                    << std::flush;
                barShown = true;
            }
        }
    }
    for (auto& thread : threads)
        thread.join();

    if (batch && options.report == CommandLineOptions::ReportFormat::json)
    {
        out << batchJson(jobs) << "\n";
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
