// Speed of the FFT convolution and of the FIR design. Counters report time per sample per channel
// and multiples of real time at 44.1 kHz.
#include "ChebyshevIILowPassProcessor.h"
#include "ConvolutionProcessor.h"
#include "FIRFilterProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{

std::vector<double> noise(unsigned seed, int length)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(length));
    for (auto& s : v)
        s = dist(rng);
    return v;
}

void setPerSampleCounters(benchmark::State& state, int framesPerIteration, int channels)
{
    // Inverted per-iteration rates: seconds per sample per channel (printed with an SI prefix, "ns"),
    // and seconds of 44.1 kHz audio processed per second.
    state.counters["per_sample_per_channel"] = benchmark::Counter(
        static_cast<double>(framesPerIteration) * channels,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x_realtime_44k1"] =
        benchmark::Counter(framesPerIteration / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
}

// Stereo convolution processor, calls of state.range(1) frames, response of state.range(0) taps,
// one per channel or (shared) the same for both, as the engine's designed filters are.
void convolveStereo(benchmark::State& state, bool shared)
{
    const int taps = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    plexon::ConvolutionProcessor processor(2, 0, 0);
    processor.setTrimTail(false);
    processor.setSampleRate(44100.0);
    // Unit-energy responses keep white-noise input at its level however long the run.
    auto left = noise(1, taps), right = noise(shared ? 1 : 2, taps);
    for (auto* response : {&left, &right})
        for (auto& tap : *response)
            tap *= std::sqrt(3.0 / taps);
    processor.loadImpulseResponse(left.data(), taps, 0, 0, 0);
    processor.loadImpulseResponse(right.data(), taps, 0, 0, 1);

    auto l = noise(3, block), r = noise(4, block);
    double* channels[2] = {l.data(), r.data()};
    for (auto _ : state)
    {
        processor.process(channels, block);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    setPerSampleCounters(state, block, 2);
}

void BM_ConvolutionStereo(benchmark::State& state)
{
    convolveStereo(state, false);
}
BENCHMARK(BM_ConvolutionStereo)
    ->Args({32768, 1024})
    ->Args({32768, 512})
    ->Args({32768, 64})
    ->Args({4096, 1024})
    ->Args({55, 1024})
    ->Args({55, 64});

void BM_ConvolutionStereoShared(benchmark::State& state)
{
    convolveStereo(state, true);
}
BENCHMARK(BM_ConvolutionStereoShared)->Args({32768, 1024})->Args({32768, 512})->Args({32768, 64})->Args({4096, 1024});

// FIR design of an order-8 Chebyshev low-pass: measuring, FFT, phase shaping, windowing, loading.
void BM_FIRDesign(benchmark::State& state)
{
    const int length = static_cast<int>(state.range(0));
    plexon::FIRFilterProcessor fir(2);
    fir.setChild(0, std::make_unique<plexon::ChebyshevIILowPassProcessor>(2));
    fir.setLength(length);
    fir.setSampleRate(44100.0);
    for (auto _ : state)
        fir.reinitialize();
    state.counters["taps"] = length;
}
BENCHMARK(BM_FIRDesign)->Arg(32768)->Arg(65536)->Unit(benchmark::kMillisecond);

} // namespace
