/*
 * Finds one input gain for a set of files, plus an output trim per file, by rendering every file
 * in parallel. Each file's input loudness is measured first. LoudnessSearch::run then calls the
 * measure lambda with each candidate gain. Every call renders all files with the current trims,
 * measures them as one programme, updates the trims and records which trims that pass used. The
 * trims vector lives across calls, so each pass starts from where the previous one settled, and at
 * the end the trims recorded for the chosen gain's pass become the result.
 */
#include "AlbumSearch.h"

#include "LoudnessMeter.h"
#include "OfflineRenderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

void forEachParallel(size_t count, unsigned threadCount, const std::function<void(size_t)>& work)
{
    // The atomic post-increment hands each index to exactly one thread, so threads take new work
    // as they free up.
    std::atomic<size_t> next{0};
    const auto run = [&] {
        for (size_t i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> threads;
    // Spawns min(threadCount, count) - 1 threads, since the caller works too; with count 0, or
    // threadCount 0 or 1, nothing is spawned and the caller does all the work.
    for (size_t t = 1; t < std::min<size_t>(threadCount, count); ++t)
        threads.emplace_back(run);
    run();
    for (auto& thread : threads)
        thread.join();
}

AlbumGain searchAlbumGain(const std::vector<std::filesystem::path>& inputs, const EngineSettings& startSettings,
                          double targetLufs, const EngineMaker& makeEngine, unsigned threadCount,
                          const std::function<void(const LoudnessPass&, int number)>& onPass,
                          const std::function<bool()>& cancelled, const std::atomic<bool>* cancelRequested)
{
    constexpr double trimSettleDb = 0.1;
    constexpr int maxTrimRounds = 3;
    const size_t count = inputs.size();
    // -HUGE_VAL marks an input that could not be measured; its lift then comes out infinite, so it
    // gets no trim.
    std::vector<double> inputLufs(count, -HUGE_VAL);
    forEachParallel(count, threadCount, [&](size_t i) {
        try
        {
            inputLufs[i] = measureInputLoudness(inputs[i], cancelRequested);
        }
        catch (const std::exception&)
        {
        }
    });
    if (cancelled())
        throw RenderCancelled();

    std::vector<double> trims(count, 0.0);
    std::vector<std::vector<double>> trimsByPass; // the trims each counted pass was measured with
    // Called by the search with a candidate input gain; returns the combined loudness of its last
    // round of renders.
    const auto measure = [&](double gainDb) {
        double combined = -HUGE_VAL;
        for (int round = 0; round < maxTrimRounds; ++round)
        {
            std::vector<std::unique_ptr<LoudnessMeter>> meters(count);
            std::atomic<bool> wasCancelled{false};
            // An exception escaping a std::thread would end the program, so cancellation is
            // recorded in a flag and rethrown after every worker has joined. Other errors just
            // leave that file's meter empty.
            forEachParallel(count, threadCount, [&](size_t i) {
                EngineSettings settings = startSettings;
                settings.inputGainDb = gainDb;
                settings.outputGainDb = trims[i];
                try
                {
                    meters[i] = analyseOutputLoudness(inputs[i], settings, makeEngine,
                                                      [&](int64_t, double) { return !cancelled(); },
                                                      cancelRequested);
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
                    // The lift is how far the engine raised the file, with the trim taken out: an
                    // input of -20 and an output of -14.5 with a trim of -0.7 give a lift of 6.2
                    // dB.
                    const double lift = meters[i]->getIntegratedLufs() - trims[i] - inputLufs[i];
                    if (std::isfinite(lift))
                        lifts[i] = lift;
                }
            combined = LoudnessMeter::combinedIntegratedLufs(measured);
            // Only a pass's first round adds a slot, and later rounds overwrite it, so each slot
            // ends up holding the trims of the round whose loudness the pass returns.
            trimsByPass.resize(static_cast<size_t>(round == 0 ? trimsByPass.size() + 1 : trimsByPass.size()));
            trimsByPass.back() = trims;

            const double smallestLift = *std::min_element(lifts.begin(), lifts.end());
            bool settled = true;
            for (size_t i = 0; i < count; ++i)
            {
                // Trims pull every file down to the smallest lift and are never positive: lifts of
                // 6.2 and 5.5 give trims of -0.7 and 0.
                const double trim = std::isfinite(lifts[i]) ? smallestLift - lifts[i] : 0.0;
                settled = settled && std::abs(trim - trims[i]) <= trimSettleDb;
                trims[i] = trim;
            }
            // Stops once no trim moved by more than 0.1 dB; otherwise it renders again at the same
            // gain, for at most three rounds.
            if (settled)
                break;
        }
        return combined;
    };
    AlbumGain album;
    album.search = LoudnessSearch::run(targetLufs, startSettings.inputGainDb, measure, onPass);
    // Relies on passes[k] having been measured by the k-th call of measure; if several passes
    // share the chosen gain, the last one's trims win.
    for (size_t k = 0; k < album.search.passes.size(); ++k)
        if (album.search.passes[k].inputGainDb == album.search.inputGainDb)
            album.trimsDb = trimsByPass[k];
    // Leaves zero trims for every file when no pass matched.
    album.trimsDb.resize(count, 0.0);
    return album;
}

