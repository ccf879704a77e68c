/*
 * Renders a RenderPlan one group at a time. Within a group, worker threads take jobs through a
 * shared atomic counter and render them, while the calling thread waits on a condition variable,
 * passes finished tracks to the listener strictly in plan order and redraws the progress line.
 * When an album has a target, its gain is searched first, with a separate thread drawing the
 * search note, and that gain and each track's trim are written into the track requests before any
 * track renders. The TrackProgress entries are the state the threads share: workers publish frame
 * counts through atomics and publish outcomes under the mutex. A SearchNote, fed by both file and
 * album searches, carries the latest loudness pass to the progress line.
 */
#include "RenderRun.h"

#include "AlbumSearch.h"
#include "LoudInputAdvice.h"
#include "ProgressBar.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
namespace fs = std::filesystem;

// A track of a group while it renders.
struct TrackProgress
{
    size_t track = 0;
    int64_t totalFrames = 0; // 0 when unknown
    // A worker writes these counters while the calling thread reads them to draw the bar without
    // taking the mutex, hence atomics.
    std::atomic<int64_t> framesDone{0};
    std::atomic<double> audioSecondsDone{0.0};
    bool finished = false; // guarded by the run's mutex
    // Written under the mutex just before finished is set, so a reader that sees finished also
    // sees the outcome.
    TrackOutcome outcome;
};

// The album's loudness comes from the gating blocks of all its reports combined, measured as one
// programme rather than as an average of per-file figures. The true peak starts at -HUGE_VAL, so
// the first file's peak replaces it; with no reports it stays there and files is 0.
AlbumOutcome measureAlbum(const std::vector<const RenderReport*>& reports)
{
    AlbumOutcome album;
    album.truePeakDbtp = -HUGE_VAL;
    std::vector<const GatingBlocks*> inputs, outputs;
    for (const RenderReport* report : reports)
    {
        inputs.push_back(&report->inputBlocks);
        outputs.push_back(&report->outputBlocks);
        album.truePeakDbtp = std::max(album.truePeakDbtp, report->outputLevels.truePeakDbtp);
        ++album.files;
    }
    album.inputLufs = GatingBlocks::combinedIntegratedLufs(inputs);
    album.outputLufs = GatingBlocks::combinedIntegratedLufs(outputs);
    return album;
}
} // namespace

// The progress line's note on the loudness search: the latest pass of any file or of the album.
class RenderRun::SearchNote
{
public:
    // The text is formatted outside the lock, which is held only to store it; + 0.0 makes a gain
    // of -0.0 print as "+0.0". A gain of 3.2 dB measuring -14.04 LUFS reads "name loudness pass 2:
    // input gain +3.2 dB -> -14.0 LUFS"; snprintf cuts text longer than the buffer.
    void set(const std::string& who, const LoudnessPass& pass, int number)
    {
        char text[160];
        std::snprintf(text, sizeof(text), "%s loudness pass %d: input gain %+.1f dB -> %.1f LUFS", who.c_str(), number,
                      pass.inputGainDb + 0.0, pass.integratedLufs);
        const std::lock_guard lock(mutex);
        note = text;
    }
    // Returns a copy under the lock, because searches set the note on other threads while the
    // progress line reads it.
    std::string get() const
    {
        const std::lock_guard lock(mutex);
        return note;
    }

private:
    mutable std::mutex mutex;
    std::string note;
};

// A thread count of 0 is raised to 1, so a group with jobs always gets at least one worker.
RenderRun::RenderRun(RenderPlan& p, const RenderEnvironment& e, unsigned threads, std::ostream& progressStream)
    : plan(p), environment(e), threadCount(std::max(1u, threads)), progress(progressStream),
      searchNote(std::make_shared<SearchNote>())
{
}

bool RenderRun::cancelled() const
{
    // Without a cancel flag in the environment the run is never cancelled.
    return environment.cancelRequested != nullptr && environment.cancelRequested->load();
}

bool RenderRun::run(const Listener& listener)
{
    // The first interrupted group ends the run; later groups are neither started nor reported.
    for (const TrackGroup& group : plan.groups)
        if (!runGroup(group, listener))
            return false;
    return true;
}

TrackOutcome RenderRun::renderTrack(PlannedTrack& track, bool albumTargeted, const RenderProgress& onProgress)
{
    TrackOutcome outcome;
    outcome.startedAt = std::chrono::system_clock::now();
    // The request carries the run's cancel flag into renderFile.
    track.request.cancelRequested = environment.cancelRequested;
    try
    {
        // Checked before any work, so a cancel between tracks goes through the same path as one
        // during a render.
        if (cancelled())
            throw RenderCancelled();
        std::optional<LoudnessSearchResult> search;
        if (track.targetLufs)
        {
            checkRenderRequest(track.request); // before the passes, which a bad output would waste
            // The passes draw no bar: the bar counts the render that follows.
            const auto measure = [&](double gainDb) {
                EngineSettings settings = track.request.settings;
                settings.inputGainDb = gainDb;
                return analyseOutputLoudness(track.request.input, settings, environment.makeEngine,
                                             [&](int64_t, double) { return !cancelled(); },
                                             environment.cancelRequested)
                    ->getIntegratedLufs();
            };
            search = LoudnessSearch::run(*track.targetLufs, track.request.settings.inputGainDb, measure,
                                         [&](const LoudnessPass& pass, int number) {
                                             searchNote->set(track.request.input.filename().string(), pass, number);
                                         });
            // Only the gain the search settled on goes into the render.
            track.request.settings.inputGainDb = search->inputGainDb;
        }
        outcome.report = renderFile(track.request, environment.makeEngine, onProgress);
        // Advice about a loud input is added only when the gain was the user's own, set by neither
        // this file's search nor its album's.
        if (!search && !albumTargeted)
            if (const auto advice = LoudInputAdvice::warningFor(outcome.report->inputLevels,
                                                                outcome.report->outputLevels))
                outcome.report->warnings.push_back(*advice);
        outcome.report->loudnessTarget = std::move(search);
    }
    catch (const RenderCancelled&)
    {
        // RenderCancelled is caught before std::exception so a cancel is not reported as an
        // ordinary error; in both cases the report is dropped, so a failed track never carries a
        // partial one.
        outcome.report.reset();
        outcome.cancelled = true;
        outcome.error = "interrupted";
    }
    catch (const std::exception& e)
    {
        outcome.report.reset();
        outcome.error = e.what();
    }
    outcome.finishedAt = std::chrono::system_clock::now();
    return outcome;
}

bool RenderRun::runGroup(const TrackGroup& group, const Listener& listener)
{
    // Only tracks marked to render get a job. Each job is allocated on its own because its atomics
    // make TrackProgress impossible to move, which a vector of values would need as it grows.
    std::vector<std::unique_ptr<TrackProgress>> jobs;
    for (const size_t index : group.tracks)
        if (plan.tracks[index].render)
        {
            jobs.push_back(std::make_unique<TrackProgress>());
            jobs.back()->track = index;
        }
    // A group with nothing to render reports nothing, not even its album figures.
    if (jobs.empty())
        return true;

    std::mutex mutex;
    std::condition_variable jobFinished;
    // Header lengths are read only for the interactive bar; otherwise they stay 0, and 0 counts as
    // unknown.
    if (environment.interactive)
        for (auto& job : jobs)
            job->totalFrames = readHeaderLength(plan.tracks[job->track].request.input).frames;

    // The album's gain is found before any of its files is written, over all its tracks (also
    // those an earlier run finished, so that the gain is the same); its passes show on the
    // progress line.
    std::optional<AlbumOutcome> album;
    std::string albumError;
    if (group.album)
    {
        // The album starts with the group's gain, which the search replaces when there is a
        // target.
        album.emplace();
        album->inputGainDb = group.settings.inputGainDb;
    }
    if (group.album && group.targetLufs)
    {
        std::vector<fs::path> inputs;
        // Every track of the group is checked, also those not rendered here, because the gain must
        // cover them all; the first input that cannot be reread names the album's error, and the
        // search is then skipped.
        for (const size_t index : group.tracks)
        {
            const PlannedTrack& track = plan.tracks[index];
            if (const auto reason = whyNotRereadable(track.request.input); reason && albumError.empty())
                albumError = "the album's input '" + track.request.input.string() + "' " + *reason;
            inputs.push_back(track.request.input);
        }
        if (albumError.empty())
        {
            std::atomic<bool> searching{true};
            std::thread progressLine;
            if (environment.interactive)
                progressLine = std::thread([&] {
                    std::unique_lock lock(mutex);
                    while (searching)
                    {
                        jobFinished.wait_for(lock, std::chrono::milliseconds(100));
                        if (const std::string note = searchNote->get(); !note.empty())
                            progress << "\r" << note << "\033[K" << std::flush;
                    }
                    progress << ProgressBar::clearLine() << std::flush;
                });
            std::optional<AlbumGain> gain;
            try
            {
                // A cancellation during the search leaves gain empty, which the code below
                // reports.
                gain = searchAlbumGain(
                    inputs, group.settings, *group.targetLufs, environment.makeEngine, threadCount,
                    [&](const LoudnessPass& pass, int number) {
                        searchNote->set(group.albumId.empty() ? "Album" : "Album " + group.albumId, pass, number);
                    },
                    [&] { return cancelled(); }, environment.cancelRequested);
            }
            catch (const RenderCancelled&)
            {
            }
            // The flag is cleared before the notify, and the thread is joined before any worker
            // starts, so the search line and the bar never write to the stream at once.
            searching = false;
            jobFinished.notify_all();
            if (progressLine.joinable())
                progressLine.join();
            if (!gain)
            {
                // Without a gain nothing of the album is rendered: each job is reported as
                // interrupted, and false ends the run.
                for (auto& job : jobs)
                {
                    TrackOutcome outcome;
                    outcome.cancelled = true;
                    outcome.error = "interrupted";
                    listener.onTrack(job->track, outcome);
                }
                return false;
            }
            album->search = gain->search;
            album->inputGainDb = gain->search.inputGainDb;
            // trimsDb is indexed by position in group.tracks, in the same order as the inputs
            // passed to the search; every track of the group, rendered here or not, gets the album
            // gain and its own output trim.
            for (size_t i = 0; i < group.tracks.size(); ++i)
            {
                RenderRequest& request = plan.tracks[group.tracks[i]].request;
                request.settings.inputGainDb = gain->search.inputGainDb;
                request.settings.outputGainDb = gain->trimsDb[i];
            }
        }
    }

    std::atomic<size_t> nextJob{0};
    const auto worker = [&] {
        // Post-increment on the atomic hands each job index to exactly one worker; an index past
        // the end ends that worker.
        for (size_t index = nextJob++; index < jobs.size(); index = nextJob++)
        {
            TrackProgress& job = *jobs[index];
            PlannedTrack& track = plan.tracks[job.track];
            TrackOutcome outcome;
            // A track with an error from the plan, or in an album whose search was skipped, is
            // reported as failed without rendering, its start and end times equal.
            if (!track.error.empty() || !albumError.empty())
            {
                outcome.startedAt = outcome.finishedAt = std::chrono::system_clock::now();
                // With an album error each track states its own reason for not being rereadable
                // when it has one, otherwise the album's message, which names the first such
                // input.
                const auto ownReason = albumError.empty() ? std::nullopt : whyNotRereadable(track.request.input);
                outcome.error = !track.error.empty() ? track.error : ownReason ? *ownReason : albumError;
            }
            else
            {
                // The callback publishes progress for the bar; returning false asks the render to
                // stop once the run is cancelled.
                outcome = renderTrack(track, group.album && group.targetLufs.has_value(), [&](int64_t framesDone, double sampleRate) {
                    job.framesDone = framesDone;
                    job.audioSecondsDone = static_cast<double>(framesDone) / sampleRate;
                    return !cancelled();
                });
            }
            {
                // The outcome and finished are set together under the mutex, then the reporting
                // thread is woken.
                const std::lock_guard lock(mutex);
                job.outcome = std::move(outcome);
                job.finished = true;
            }
            jobFinished.notify_all();
        }
    };
    std::vector<std::thread> threads;
    // No more threads than jobs: 8 threads and 3 jobs start 3 workers.
    for (unsigned t = 0; t < std::min<size_t>(threadCount, jobs.size()); ++t)
        threads.emplace_back(worker);

    // The calling thread reports finished tracks in plan order and draws the progress bar: a bar
    // when every length is known, otherwise the audio done so far.
    int64_t totalFrames = 0;
    bool lengthsKnown = true;
    for (const auto& job : jobs)
    {
        totalFrames += job->totalFrames;
        // A single length left at 0, as always happens in a run that is not interactive, switches
        // the bar to audio seconds.
        lengthsKnown = lengthsKnown && job->totalFrames > 0;
    }
    const auto start = std::chrono::steady_clock::now();
    bool barShown = false;
    bool anyCancelled = false;
    size_t nextToReport = 0;
    std::vector<const RenderReport*> albumReports;
    {
        std::unique_lock lock(mutex);
        // The loop wakes on each finish or every 100 ms and reports only the finished prefix, so a
        // quick third track waits for the first two. The listener runs with the mutex held, so a
        // worker that finishes meanwhile waits to publish.
        while (nextToReport < jobs.size())
        {
            jobFinished.wait_for(lock, std::chrono::milliseconds(100));
            while (nextToReport < jobs.size() && jobs[nextToReport]->finished)
            {
                TrackProgress& job = *jobs[nextToReport++];
                if (barShown)
                {
                    // The bar is cleared before the listener writes, so its output starts on a
                    // clean line.
                    progress << ProgressBar::clearLine();
                    barShown = false;
                }
                anyCancelled = anyCancelled || job.outcome.cancelled;
                listener.onTrack(job.track, job.outcome);
                // Only an album needs its reports until the end; a long list of loose tracks keeps
                // none, so memory stays flat however many there are.
                if (job.outcome.report && group.album)
                    albumReports.push_back(&*job.outcome.report);
                else
                    job.outcome.report.reset();
            }

            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // A group that finishes within showAfterSeconds never shows a bar.
            if (environment.interactive && nextToReport < jobs.size() && elapsed >= ProgressBar::showAfterSeconds)
            {
                int64_t done = 0;
                double audioSecondsDone = 0.0;
                int filesDone = 0;
                for (const auto& job : jobs)
                {
                    // Finished jobs count their full header length and running ones are capped at
                    // it: lengths 1000 and 3000, the first finished and the second at 1500, give
                    // 2500 / 4000 = 0.625.
                    done += job->finished ? job->totalFrames : std::min(job->framesDone.load(), job->totalFrames);
                    audioSecondsDone += job->audioSecondsDone.load();
                    filesDone += job->finished ? 1 : 0;
                }
                const int filesTotal = static_cast<int>(jobs.size());
                // An album's search is over by now, so only loose tracks show the latest per-file
                // pass.
                const std::string note = group.album ? std::string() : searchNote->get();
                progress << (lengthsKnown
                                 ? ProgressBar::format(static_cast<double>(done) / static_cast<double>(totalFrames),
                                                       elapsed, filesDone, filesTotal, note)
                                 : ProgressBar::formatUnknownLength(audioSecondsDone, elapsed, filesDone, filesTotal))
                         << std::flush;
                barShown = true;
            }
        }
    }
    for (auto& thread : threads)
        thread.join();

    // Only tracks rendered in this run are measured; measureAlbum rebuilds the whole struct, so
    // the search and gain are saved and put back.
    if (album && listener.onAlbum)
    {
        const auto search = album->search;
        const double gain = album->inputGainDb;
        *album = measureAlbum(albumReports);
        album->search = search;
        album->inputGainDb = gain;
        listener.onAlbum(group, *album);
    }
    // The run continues only if no track of the group was cancelled.
    return !anyCancelled;
}
