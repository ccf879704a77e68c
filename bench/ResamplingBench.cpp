// Speed of oversampling (up, a transparent child, down) and of the true-peak measurement.
// Counters report time per host sample per channel and multiples of real time at the host rate.
#include "MultimodeResamplingProcessor.h"
#include "PolyPhaseKernels.h"
#include "TruePeakDetector.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

using plexon::TruePeakDetector;

namespace
{

class PassThrough : public plexon::Processor
{
public:
    PassThrough() : Processor(2, 0) { setParameterProperties({}); }
    void process(double** channels, int numFrames) override
    {
        preProcess(channels, numFrames);
        postProcess(channels, numFrames);
    }
    int getProcessorID() const override { return 0; }
    bool isAtRest() const override { return true; }

protected:
    void prepare() override {}
};

std::vector<double> noise(unsigned seed, int length)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-0.5, 0.5);
    std::vector<double> v(static_cast<size_t>(length));
    for (auto& s : v)
        s = dist(rng);
    return v;
}

void setCounters(benchmark::State& state, int frames, double sampleRate)
{
    state.counters["per_sample_per_channel"] = benchmark::Counter(
        2.0 * frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] =
        benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Args: host rate, mode (1 fixed, 2 adaptive), exponent, block length.
void BM_Oversampling(benchmark::State& state)
{
    const double fs = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(3));
    plexon::MultimodeResamplingProcessor processor(2, std::make_unique<PassThrough>());
    processor.setSampleRate(fs);
    processor.setParameterClamped(plexon::MultimodeResamplingProcessor::Parameter::mode, static_cast<double>(state.range(1)));
    processor.setParameterClamped(plexon::MultimodeResamplingProcessor::Parameter::exponent, static_cast<double>(state.range(2)));
    processor.initializeIfNeeded();

    auto left = noise(1, block), right = noise(2, block);
    double* channels[2] = {left.data(), right.data()};
    for (auto _ : state)
    {
        processor.process(channels, block);
        benchmark::ClobberMemory();
    }
    setCounters(state, block, fs);
}
BENCHMARK(BM_Oversampling)
    ->Args({44100, 2, 1, 64})
    ->Args({44100, 2, 1, 512})
    ->Args({44100, 2, 1, 1024})
    ->Args({96000, 2, 1, 512})
    ->Args({44100, 1, 1, 512})
    ->Args({44100, 1, 2, 512})
    ->Args({44100, 1, 3, 512});

// Args: host rate, block length. Upsampling plus the 41-sample window maximum for every sample.
void BM_TruePeak(benchmark::State& state)
{
    const double fs = static_cast<double>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    PassThrough owner;
    owner.setSampleRate(fs);
    TruePeakDetector detector(2, owner);
    detector.prepare();

    auto left = noise(3, block), right = noise(4, block);
    double* channels[2] = {left.data(), right.data()};
    double sum = 0.0;
    for (auto _ : state)
    {
        detector.upsample(channels, block);
        for (int c = 0; c < 2; ++c)
        {
            for (int j = 0; j < block; ++j)
                sum += detector.getWindowPeak(c, j);
            detector.appendHistory(c, block);
        }
        benchmark::DoNotOptimize(sum);
    }
    setCounters(state, block, fs);
}
BENCHMARK(BM_TruePeak)->Args({44100, 64})->Args({44100, 512})->Args({44100, 1024})->Args({96000, 512});

// Args: kernel variant (0 baseline, 1 AVX2, 2 AVX-512; skipped where the processor lacks it), kernel
// (0: the x2 half-band phase, 58 slots over 512 sums; 1: interpolation by four with the 95-tap
// table's 24 slots over 512 groups). Counter: nanoseconds per multiply-add.
void BM_PolyPhaseKernel(benchmark::State& state)
{
    const auto variants = plexon::runnablePolyPhaseKernels();
    const auto index = static_cast<size_t>(state.range(0));
    if (index >= variants.size())
    {
        state.SkipWithError("variant not supported by this processor");
        return;
    }
    const plexon::PolyPhaseKernels& kernels = variants[index];
    state.SetLabel(kernels.name);
    const bool groupsOfFour = state.range(1) != 0;
    const int count = 512;
    const int numSlots = groupsOfFour ? 24 : 58;
    const auto x = noise(5, count + numSlots);
    const auto coefficients = noise(6, 4 * numSlots);
    std::vector<int> delays(static_cast<size_t>(numSlots));
    for (int s = 0; s < numSlots; ++s)
        delays[static_cast<size_t>(s)] = numSlots - 1 - s;
    std::vector<double> out(static_cast<size_t>(4 * count));
    const double* first = x.data() + numSlots;
    for (auto _ : state)
    {
        if (groupsOfFour)
            kernels.accumulateGroupsOfFour(out.data(), count, first, coefficients.data(), delays.data(), numSlots);
        else
            kernels.accumulatePhase(out.data(), count, first, coefficients.data(), delays.data(), numSlots);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_multiply_add"] =
        benchmark::Counter(static_cast<double>(count) * numSlots * (groupsOfFour ? 4 : 1),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PolyPhaseKernel)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"variant", "groupsOfFour"});

// Args: table (0 by rate, 1 full band with refined peaks), block length; at 44.1 kHz. The window
// peaks of a block computed at once, as the de-expander and the clipper read them, without the
// upsampling.
void BM_TruePeakWindows(benchmark::State& state)
{
    const bool fullBand = state.range(0) != 0;
    const int block = static_cast<int>(state.range(1));
    PassThrough owner;
    owner.setSampleRate(44100.0);
    TruePeakDetector detector(2, owner, fullBand ? plexon::TruePeakUpsampler::Table::fullBand
                                                 : plexon::TruePeakUpsampler::Table::byRate);
    detector.prepare();

    auto left = noise(3, block), right = noise(4, block);
    double* channels[2] = {left.data(), right.data()};
    detector.upsample(channels, block);
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
        {
            benchmark::DoNotOptimize(detector.computeWindowPeaks(c, block));
            detector.appendHistory(c, block);
        }
        benchmark::ClobberMemory();
    }
    setCounters(state, block, 44100.0);
}
BENCHMARK(BM_TruePeakWindows)->ArgsProduct({{0, 1}, {64, 512}})->ArgNames({"fullband", "block"});

} // namespace
