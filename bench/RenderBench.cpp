// The offline renderer against the engine inside it, on the same 120 s of 44.1 kHz stereo music
// (the demo mix), measured side by side in every iteration so both see the same machine load.
// BM_RendererVsEngine/highResolution:0|1: "engine_s" is the engine alone, built beforehand,
// processing the audio from memory in 1024-frame blocks with subnormals flushed; "renderer_s" is
// the whole render of the file as `plexon-render IN OUT --bits 32f` runs it (engine construction
// with the FFTW wisdom of an earlier run, reading, both loudness measurements, writing);
// "ratio" = renderer_s / engine_s. On a busy machine wall time depends on what else runs, so the
// CPU time is counted too: "engine_cpu_s" for the engine alone, "renderer_cpu_s" for all of the
// renderer's threads (user and system time from getrusage) and "renderer_main_cpu_s" for its
// engine thread (the calling one), "cpu_ratio" = renderer_cpu_s / engine_cpu_s, what the reading,
// measuring and writing cost on top of the engine; on two free cores the render takes about the
// larger of the engine thread and the rest. BM_EngineConstruction/highResolution/wisdom: building the
// engine in a fresh process state, without and with that wisdom.
#include "BlockSize.h"
#include "DemoMix.h"
#include "EngineFactory.h"
#include "FftwWisdomCache.h"
#include "RenderJob.h"
#include "ScopedFlushToZero.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double mixSeconds = 120.0;
constexpr int blockSize = plexon::maxBlockFrames;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of this thread.
double threadCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + 1e-9 * static_cast<double>(time.tv_nsec);
}

// CPU seconds, user and system, of all the process's threads, finished ones included.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing
{
    double wallSeconds = 0.0;
    double threadCpuSeconds = 0.0;
    double processCpuSeconds = 0.0;

    Timing& operator+=(const Timing& other)
    {
        wallSeconds += other.wallSeconds;
        threadCpuSeconds += other.threadCpuSeconds;
        processCpuSeconds += other.processCpuSeconds;
        return *this;
    }
};

// Times fn() in wall clock and CPU.
template <typename Function>
Timing measure(Function&& fn)
{
    const double thread = threadCpuSeconds();
    const double process = processCpuSeconds();
    const auto start = Clock::now();
    fn();
    return {secondsSince(start), threadCpuSeconds() - thread, processCpuSeconds() - process};
}

// The test file and FFTW's cache in a folder of their own, made once per run.
struct Material
{
    fs::path folder;
    fs::path input;
    fs::path wisdom;
    DemoMix mix;

    Material()
    {
        std::string pattern = (fs::temp_directory_path() / "plexon-render-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        input = folder / "mix.wav";
        wisdom = folder / "fftw-wisdom";
        mix = synthesiseDemoMix(44100, mixSeconds);

        std::vector<double> interleaved(2 * mix.left.size());
        for (size_t n = 0; n < mix.left.size(); ++n)
        {
            interleaved[2 * n] = mix.left[n];
            interleaved[2 * n + 1] = mix.right[n];
        }
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = mix.sampleRate;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(input.c_str(), SFM_WRITE, &info);
        if (file == nullptr)
            throw std::runtime_error("cannot write the benchmark's input");
        sf_writef_double(file, interleaved.data(), static_cast<sf_count_t>(mix.left.size()));
        sf_close(file);

        // An earlier run's wisdom, as every run after a user's first finds it.
        fftw_forget_wisdom();
        FftwWisdomCache cache(wisdom);
        for (const bool highResolution : {false, true})
            createMasteringEngine(mix.sampleRate, highResolution, 0.0, 0.0, true);
        cache.saveIfChanged();
    }
    ~Material() { fs::remove_all(folder); }
};

Material& material()
{
    static Material instance;
    return instance;
}

// The engine alone: the mix from memory through a prepared engine in 1024-frame blocks.
Timing timeEngineAlone(bool highResolution)
{
    Material& m = material();
    const auto engine = createMasteringEngine(m.mix.sampleRate, highResolution, 0.0, 0.0, true);
    std::vector<double> left(blockSize), right(blockSize);
    double* channels[2] = {left.data(), right.data()};
    const plexon::ScopedFlushToZero flushToZero; // as the renderer runs it
    const Timing timing = measure([&] {
        const size_t frames = m.mix.left.size();
        for (size_t at = 0; at < frames; at += blockSize)
        {
            const int n = static_cast<int>(std::min<size_t>(blockSize, frames - at));
            std::copy_n(m.mix.left.data() + at, n, left.data());
            std::copy_n(m.mix.right.data() + at, n, right.data());
            engine->process(channels, n);
        }
        benchmark::DoNotOptimize(left.data());
    });
    return timing;
}

// The whole render as the program runs it, starting from a fresh FFTW state with the cache.
Timing timeRenderer(bool highResolution)
{
    Material& m = material();
    return measure([&] {
        fftw_forget_wisdom();
        FftwWisdomCache(m.wisdom).load();
        RenderRequest request;
        request.input = m.input;
        request.output = m.folder / "out.wav";
        request.settings.highResolution = highResolution;
        request.bitDepth = BitDepth::float32;
        benchmark::DoNotOptimize(renderFile(request, makeMasteringEngineMaker()));
    });
}

void BM_RendererVsEngine(benchmark::State& state)
{
    const bool highResolution = state.range(0) != 0;
    Timing engine, renderer;
    for (auto _ : state)
    {
        engine += timeEngineAlone(highResolution);
        const Timing render = timeRenderer(highResolution);
        state.SetIterationTime(render.wallSeconds);
        renderer += render;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["engine_s"] = engine.wallSeconds / iterations;
    state.counters["renderer_s"] = renderer.wallSeconds / iterations;
    state.counters["ratio"] = renderer.wallSeconds / engine.wallSeconds;
    state.counters["engine_cpu_s"] = engine.threadCpuSeconds / iterations;
    state.counters["renderer_cpu_s"] = renderer.processCpuSeconds / iterations;
    state.counters["renderer_main_cpu_s"] = renderer.threadCpuSeconds / iterations;
    state.counters["cpu_ratio"] = renderer.processCpuSeconds / engine.threadCpuSeconds;
}
BENCHMARK(BM_RendererVsEngine)
    ->ArgName("highResolution")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_EngineConstruction(benchmark::State& state)
{
    const bool highResolution = state.range(0) != 0;
    const bool wisdom = state.range(1) != 0;
    Material& m = material();
    for (auto _ : state)
    {
        const auto start = Clock::now();
        fftw_forget_wisdom();
        if (wisdom)
            FftwWisdomCache(m.wisdom).load();
        benchmark::DoNotOptimize(createMasteringEngine(m.mix.sampleRate, highResolution, 0.0, 0.0, true));
        state.SetIterationTime(secondsSince(start));
    }
}
BENCHMARK(BM_EngineConstruction)
    ->ArgNames({"highResolution", "wisdom"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
} // namespace
