// The engine on the peer comparison's test mix, timed the way its offline LV2 host times the peer
// plug-ins, so the figures can be set side by side: the whole file from memory in fixed blocks
// (512 frames unless PLEXON_PEER_BLOCK says otherwise) with subnormals flushed, each pass timed
// with the process CPU clock minus a pass that only copies the blocks. The file is named by
// PLEXON_PEER_MIX (a stereo WAV); without it the benchmark is skipped.
// BM_EnginePeerMix/highres:0|1, one pass per iteration: "cpu_s" per pass and "rtf" (seconds of
// audio per CPU second); take the minimum or median over --benchmark_repetitions.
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

void BM_EnginePeerMix(benchmark::State& state)
{
    const char* path = std::getenv("PLEXON_PEER_MIX");
    Mix mix;
    if (path == nullptr || !readMix(path, mix))
    {
        state.SkipWithError("set PLEXON_PEER_MIX to a stereo WAV");
        return;
    }
    const char* blockVariable = std::getenv("PLEXON_PEER_BLOCK");
    const int block = blockVariable != nullptr ? std::max(1, std::atoi(blockVariable)) : 512;
    auto engine = PlexonEngineSetup::createEngine(static_cast<int>(state.range(0)));
    PlexonEngineSetup::prepareForSampleRate(*engine, mix.sampleRate);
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
                engine->process(channels, n);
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
BENCHMARK(BM_EnginePeerMix)->Arg(0)->Arg(1)->ArgName("highres")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
