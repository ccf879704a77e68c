#pragma once

#include "EngineSettings.h"
#include "LoudnessSearch.h"
#include "RenderJob.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <vector>

struct AlbumGain
{
    LoudnessSearchResult search;
    std::vector<double> trimsDb; // per file: the output gain that evens out the engine's lift
};

// Runs `work(i)` for i in 0..count-1 on up to threadCount threads, the calling one included.
void forEachParallel(size_t count, unsigned threadCount, const std::function<void(size_t)>& work);

// The album's one input gain for a loudness target, its files measured as one programme.
//
// The engine's compression lifts a quiet track more than a loud one (on the test music, solo drums
// 0.7 LU more than a full band), so one input gain alone would narrow the tracks' differences.
// Each file therefore also gets an output trim, never above 0 dB so the ceiling holds, that brings
// its lift down to the smallest lift of the album: the engine's output gain follows the ceiling
// linearly, so the trim moves the loudness by exactly its dB. Each pass masters every file without
// writing (several at once) with the trims found so far, measures them as one programme, and
// re-measures at the same gain while the trims still move by more than trimSettleDb. Files that
// cannot be read are left out here; their render reports why. Throws RenderCancelled when
// cancelled() turns true; cancelRequested (set from a signal handler, may be null) also ends a wait
// for input.
AlbumGain searchAlbumGain(const std::vector<std::filesystem::path>& inputs, const EngineSettings& settings,
                          double targetLufs, const EngineMaker& makeEngine, unsigned threadCount,
                          const std::function<void(const LoudnessPass&, int number)>& onPass,
                          const std::function<bool()>& cancelled,
                          const std::atomic<bool>* cancelRequested = nullptr);
