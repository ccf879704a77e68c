#pragma once

#include "LoudnessSearch.h"
#include "RenderCommand.h"
#include "RenderPlan.h"
#include "RenderReport.h"

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

// How one track ended.
struct TrackOutcome
{
    std::optional<RenderReport> report; // empty when it failed
    std::string error;
    bool cancelled = false;
    std::chrono::system_clock::time_point startedAt;
    std::chrono::system_clock::time_point finishedAt;
};

// An album's figures: its files measured as one programme before and after, and how its gain was
// found (empty without a target).
struct AlbumOutcome
{
    double inputGainDb = 0.0;
    std::optional<LoudnessSearchResult> search;
    double inputLufs = 0.0;
    double outputLufs = 0.0;
    double truePeakDbtp = 0.0; // the highest of its files
    int files = 0;
};

// Renders a plan group by group: an album's gain is searched first, then the group's tracks are
// rendered several at once (at most threadCount) while the calling thread hands each finished
// track to onTrack in plan order and draws the progress line on `progress` when interactive.
// Returns false when the run was interrupted; every track begun was then reported as cancelled.
class RenderRun
{
public:
    struct Listener
    {
        // Called on the calling thread; the run may release the outcome's report after the call.
        std::function<void(size_t track, const TrackOutcome& outcome)> onTrack;
        std::function<void(const TrackGroup& group, const AlbumOutcome& album)> onAlbum;
    };

    RenderRun(RenderPlan& plan, const RenderEnvironment& environment, unsigned threadCount, std::ostream& progress);

    bool run(const Listener& listener);

private:
    bool runGroup(const TrackGroup& group, const Listener& listener);
    // albumTargeted: the track's gain was found for its album's loudness target.
    TrackOutcome renderTrack(PlannedTrack& track, bool albumTargeted, const RenderProgress& onProgress);
    bool cancelled() const;

    RenderPlan& plan;
    const RenderEnvironment& environment;
    unsigned threadCount;
    std::ostream& progress;
    class SearchNote;
    std::shared_ptr<SearchNote> searchNote;
};
