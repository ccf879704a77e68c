// The engine on the peer comparison's test mix, timed the way its offline LV2 host times the peer
// plug-ins, so the figures can be set side by side: the whole file from memory in fixed blocks
// (512 frames unless PLEXON_PEER_BLOCK says otherwise) with subnormals flushed, each pass timed
// with the process CPU clock minus a pass that only copies the blocks. The file is named by
// PLEXON_PEER_MIX (a stereo WAV); without it the benchmark is skipped.
// BM_EnginePeerMix/highres:0|1, one pass per iteration: "cpu_s" per pass and "rtf" (seconds of
// audio per CPU second); take the minimum or median over --benchmark_repetitions.
// BM_StagePeerMix/stage:S/highres:0|1: one stage alone (numbered as in BM_Stage), set side by side
// with the peer plug-in doing the nearest job. A stage that runs oversampled inside the engine
// gets each sample of the mix twice, at twice the rate, in blocks of twice as many frames: the
// same amount of audio at its own rate, with the level statistics of the mix.
#include "BenchStages.h"
#include "PlexonEngineSetup.h"
#include "ScopedFlushToZero.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using plexon::PlexonEngineSetup;

namespace
{

double processCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Mix
{
    std::vector<double> left, right;
    double sampleRate = 0.0;
};

bool readMix(const char* path, Mix& mix)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr || info.channels != 2)
    {
        if (file != nullptr)
            sf_close(file);
        return false;
    }
    std::vector<double> interleaved(static_cast<size_t>(info.frames) * 2);
    const sf_count_t frames = sf_readf_double(file, interleaved.data(), info.frames);
    sf_close(file);
    mix.left.resize(static_cast<size_t>(frames));
    mix.right.resize(static_cast<size_t>(frames));
    for (sf_count_t i = 0; i < frames; ++i)
    {
        mix.left[static_cast<size_t>(i)] = interleaved[static_cast<size_t>(2 * i)];
        mix.right[static_cast<size_t>(i)] = interleaved[static_cast<size_t>(2 * i + 1)];
    }
    mix.sampleRate = info.samplerate;
    return frames > 0;
}

// The mix named by PLEXON_PEER_MIX; false, with the benchmark skipped, without one.
bool loadMix(benchmark::State& state, Mix& mix)
{
    const char* path = std::getenv("PLEXON_PEER_MIX");
    if (path != nullptr && readMix(path, mix))
        return true;
    state.SkipWithError("set PLEXON_PEER_MIX to a stereo WAV");
    return false;
}

// The host block from PLEXON_PEER_BLOCK, 512 frames without it.
int hostBlock()
{
    const char* variable = std::getenv("PLEXON_PEER_BLOCK");
    return variable != nullptr ? std::max(1, std::atoi(variable)) : 512;
}

// Runs `processor` over the whole mix in blocks of `block` frames, one pass per iteration, and
// reports the CPU seconds per pass minus those of a pass that only copies the blocks.
void runPasses(benchmark::State& state, plexon::Processor& processor, const Mix& mix, int block)
{
    const plexon::ScopedFlushToZero flushToZero;
    const size_t frames = mix.left.size();
    std::vector<double> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    // One pass over the file in blocks; with `run` false only the copies (the host's share).
    auto pass = [&](bool run) {
        for (size_t start = 0; start < frames; start += static_cast<size_t>(block))
        {
            const int n = static_cast<int>(std::min(frames - start, static_cast<size_t>(block)));
            std::copy_n(mix.left.begin() + static_cast<long>(start), n, l.begin());
            std::copy_n(mix.right.begin() + static_cast<long>(start), n, r.begin());
            double* channels[] = {l.data(), r.data()};
            if (run)
                processor.process(channels, n);
            benchmark::DoNotOptimize(l.data());
            benchmark::ClobberMemory();
        }
    };
    double total = 0.0;
    for (auto _ : state)
    {
        double t0 = processCpuSeconds();
        pass(false);
        const double copies = processCpuSeconds() - t0;
        t0 = processCpuSeconds();
        pass(true);
        total += processCpuSeconds() - t0 - copies;
    }
    const double cpu = total / static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cpu;
    state.counters["rtf"] = static_cast<double>(frames) / mix.sampleRate / cpu;
}

void BM_EnginePeerMix(benchmark::State& state)
{
    Mix mix;
    if (!loadMix(state, mix))
        return;
    auto engine = PlexonEngineSetup::createPreparedEngine(
        {.sampleRate = mix.sampleRate, .resolutionMode = static_cast<int>(state.range(0))});
    runPasses(state, *engine, mix, hostBlock());
}
BENCHMARK(BM_EnginePeerMix)->Arg(0)->Arg(1)->ArgName("highres")->Iterations(1)->Unit(benchmark::kSecond);

void BM_StagePeerMix(benchmark::State& state)
{
    Mix mix;
    if (!loadMix(state, mix))
        return;
    const int index = static_cast<int>(state.range(0));
    double rateFactor = 1.0;
    auto stage = plexon::bench::makeStage(index, state.range(1) != 0, rateFactor);
    const int factor = static_cast<int>(rateFactor);
    if (factor > 1)
    {
        Mix held;
        for (size_t i = 0; i < mix.left.size(); ++i)
            for (int k = 0; k < factor; ++k)
            {
                held.left.push_back(mix.left[i]);
                held.right.push_back(mix.right[i]);
            }
        held.sampleRate = mix.sampleRate * factor;
        mix = std::move(held);
    }
    stage->setSampleRate(mix.sampleRate);
    stage->initializeIfNeeded();
    state.SetLabel(plexon::bench::stageNames[index]);
    runPasses(state, *stage, mix, hostBlock() * factor);
}
BENCHMARK(BM_StagePeerMix)
    ->ArgsProduct({{3, 6, 9}, {0, 1}})
    ->ArgNames({"stage", "highres"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
