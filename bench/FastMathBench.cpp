// Speed of the block level conversions on 1024 values spread as the dynamics stages produce them:
// magnitudes of music-like samples, and gains within a few tens of dB of unity.
#include "FastMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
// Sets both the buffer length and the divisor of the per-value counter.
constexpr int numValues = 1024;

// Draws decibels uniformly and converts them with 10^(dB/20), so magnitudes spread evenly over the
// decades: −120 dB gives 1e-6, 6 dB about 1.995.
std::vector<double> logUniform(unsigned seed, double lowestDb, double highestDb)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> db(lowestDb, highestDb);
    std::vector<double> v(numValues);
    for (auto& x : v)
        x = std::pow(10.0, db(rng) / 20.0);
    return v;
}

void setCounters(benchmark::State& state)
{
    // An inverted rate of 1024e-9 per iteration yields nanoseconds per value: 2 µs per iteration
    // gives 2e-6 / 1.024e-6 ≈ 1.95 ns.
    state.counters["ns_per_value"] = benchmark::Counter(
        numValues * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DecibelsFromMagnitudes(benchmark::State& state)
{
    const auto magnitudes = logUniform(1, -120.0, 6.0);
    std::vector<double> decibels(numValues);
    for (auto _ : state)
    {
        plexon::FastMath::decibelsFromMagnitudes(magnitudes.data(), decibels.data(), numValues);
        // Keeps the written decibels from being treated as dead stores.
        benchmark::ClobberMemory();
    }
    setCounters(state);
}
BENCHMARK(BM_DecibelsFromMagnitudes);

void BM_GainsFromDecibels(benchmark::State& state)
{
    std::vector<double> decibels(numValues);
    // A fixed seed keeps every run on the same ±24 dB inputs.
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> db(-24.0, 24.0);
    for (auto& x : decibels)
        x = db(rng);
    std::vector<double> gains(numValues);
    for (auto _ : state)
    {
        plexon::FastMath::gainsFromDecibels(decibels.data(), gains.data(), numValues);
        benchmark::ClobberMemory();
    }
    setCounters(state);
}
BENCHMARK(BM_GainsFromDecibels);
} // namespace
