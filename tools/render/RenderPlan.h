#pragma once

#include "CommandLineOptions.h"
#include "Manifest.h"
#include "RenderJob.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What a command renders, the same for a single file, a batch and a manifest: tracks in report
// order, and the groups they are rendered in.
struct PlannedTrack
{
    RenderRequest request;
    std::optional<double> targetLufs; // a target for this track alone; an album's is on its group
    size_t line = 0;                  // the manifest line; 0 outside a manifest
    std::string error;                // known before rendering (a bad manifest line): its failure
    bool render = true;               // false: done by an earlier run, or not in this part
};

// Tracks rendered together: an album (one gain, found for its target over all its tracks, also
// those an earlier run finished) or loose tracks.
struct TrackGroup
{
    bool album = false;
    std::string albumId; // the manifest's id; empty for --album
    std::optional<double> targetLufs;
    EngineSettings settings; // the album's: its first track's; the search starts at its input gain
    std::vector<size_t> tracks; // indices into RenderPlan::tracks
};

struct RenderPlan
{
    std::vector<PlannedTrack> tracks;
    std::vector<TrackGroup> groups;
};

// The plan of a single file or a batch (--album: one album group). Throws UsageError for batch
// outputs that collide or a batch folder that is a file; creates the batch folder.
RenderPlan planFromOptions(const CommandLineOptions& options, mode_t umaskBits);

// The plan of a manifest: albums by id (an album's tracks must agree on target and resolution; a
// track that does not is an error of its line), the rest as loose tracks. Every track is planned;
// take one part with selectShard.
RenderPlan planFromManifest(const std::vector<ManifestTrack>& manifest, mode_t umaskBits);

// Keeps the groups of one part of the plan (albums whole, split by the audio duration the headers
// tell) and marks every other track not to render.
void selectShard(RenderPlan& plan, const CommandLineOptions::Shard& shard);
