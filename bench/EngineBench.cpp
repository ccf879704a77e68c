// Speed of the whole mastering engine and of each of its stages, on stereo noise.
// BM_Engine: host rate, resolution mode, subnormals flushed (1, as the plug-in shell runs the
// engine) or not (0); counters in multiples of real time on one core. Unflushed, a decayed
// peak-hold state can stick at a subnormal value and slow every operation on it.
// BM_Stage: each stage built and tuned as in the engine, at the rate it runs at inside it (the
// inner stages at twice a 44.1 kHz host rate); "ns_per_host_sample" sums to the engine's cost,
// so each stage's share of the total can be read off directly.
#include "BenchStages.h"
#include "BlockSize.h"
#include "PlexonEngineSetup.h"
#include "ScopedFlushToZero.h"

#include <benchmark/benchmark.h>


#include <memory>
#include <random>
#include <vector>

using plexon::PlexonEngineSetup;

namespace
{
constexpr int blockSize = plexon::maxBlockFrames;

std::vector<double> noise(unsigned seed, int length, double amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> v(static_cast<size_t>(length));
    for (auto& s : v)
        s = dist(rng);
    return v;
}

// Runs `processor` on 1024-frame blocks of fresh noise copies; `hostRate` converts to real time.
void runBlocks(benchmark::State& state, plexon::Processor& processor, double hostRate, int framesPerHostBlock,
               bool flushSubnormals = true)
{
    const plexon::ScopedFlushToZero flush(flushSubnormals);
    const int frames = blockSize;
    const auto left = noise(1, frames, 0.5), right = noise(2, frames, 0.5);
    std::vector<double> l(left), r(right);
    double* channels[] = {l.data(), r.data()};
    for (auto _ : state)
    {
        std::copy(left.begin(), left.end(), l.begin());
        std::copy(right.begin(), right.end(), r.begin());
        processor.process(channels, frames);
        benchmark::ClobberMemory();
    }
    // frames at the stage's rate correspond to framesPerHostBlock host samples.
    state.counters["x_realtime"] =
        benchmark::Counter(framesPerHostBlock / hostRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_host_sample"] = benchmark::Counter(
        framesPerHostBlock * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Engine(benchmark::State& state)
{
    const double fs = static_cast<double>(state.range(0));
    auto engine = PlexonEngineSetup::createPreparedEngine(
        {.sampleRate = fs, .resolutionMode = static_cast<int>(state.range(1))});
    runBlocks(state, *engine, fs, blockSize, state.range(2) != 0);
}
BENCHMARK(BM_Engine)
    ->ArgsProduct({{44100, 96000}, {0, 1}, {1, 0}})
    ->ArgNames({"rate", "highres", "flush"})
    ->Unit(benchmark::kMicrosecond);

// The engine at 44.1 kHz fed 1024 frames per iteration in host blocks of "block" frames: the
// per-frame cost at 64 against 1024 shows what a small host block costs on top.
void BM_EngineHostBlock(benchmark::State& state)
{
    const double fs = 44100.0;
    const int hostBlock = static_cast<int>(state.range(1));
    auto engine = PlexonEngineSetup::createPreparedEngine(
        {.sampleRate = fs, .resolutionMode = static_cast<int>(state.range(0))});
    const plexon::ScopedFlushToZero flush(true);
    const auto left = noise(1, blockSize, 0.5), right = noise(2, blockSize, 0.5);
    std::vector<double> l(left), r(right);
    for (auto _ : state)
    {
        std::copy(left.begin(), left.end(), l.begin());
        std::copy(right.begin(), right.end(), r.begin());
        for (int start = 0; start < blockSize; start += hostBlock)
        {
            double* channels[] = {l.data() + start, r.data() + start};
            engine->process(channels, hostBlock);
        }
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(blockSize / fs, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_host_sample"] = benchmark::Counter(
        blockSize * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineHostBlock)
    ->ArgsProduct({{0, 1}, {64, 512, 1024}})
    ->ArgNames({"highres", "block"})
    ->Unit(benchmark::kMicrosecond);

void BM_Stage(benchmark::State& state)
{
    const double hostRate = 44100.0;
    const int index = static_cast<int>(state.range(0));
    double rateFactor = 1.0;
    auto stage = plexon::bench::makeStage(index, state.range(1) != 0, rateFactor);
    stage->setSampleRate(hostRate * rateFactor);
    stage->initializeIfNeeded();
    state.SetLabel(plexon::bench::stageNames[index]);
    runBlocks(state, *stage, hostRate, static_cast<int>(blockSize / rateFactor));
}
BENCHMARK(BM_Stage)->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {0, 1}})->ArgNames({"stage", "highres"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
