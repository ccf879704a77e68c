#pragma once

#include <span>

// Plain vector loops shared by the polyphase resamplers and the convolver.
//
// The two sum kernels exist in variants for the baseline instruction set, AVX2 and AVX-512; the
// widest one the processor runs is chosen once, at the first call. Every variant adds each output's
// products in the same order, starting from the same value, and never fuses a multiply with an
// add, so all of them give bit-identical results: the variants differ only in how many outputs
// are in flight at once.
namespace plexon
{

// The inner loop of the polyphase resamplers: sums[j] += coefficients[s] * x[j - delays[s]] for
// s = 0 .. numSlots - 1 in this order, for every j < count. Each sum is rounded exactly as the
// plain loop would round it. Delays may be negative; every x index reached must be valid.
void accumulatePhase(double* __restrict sums, int count, const double* __restrict x,
                     const double* __restrict coefficients, const int* __restrict delays, int numSlots);

// Interpolation by four, all phases at once: out[4 j + p] = 0.0 + coefficients[4 s + p] *
// x[j - delays[s]] summed over s = 0 .. numSlots - 1 in this order, for every group j < numGroups
// (so the output is interleaved, phase fastest). Every x index reached must be valid.
void accumulateGroupsOfFour(double* __restrict out, int numGroups, const double* __restrict x,
                            const double* __restrict coefficients, const int* __restrict delays, int numSlots);

// out[factor j + p] = phases[p * stride + j] for every j < count and p < factor: the phases,
// each contiguous, into one interleaved signal.
void interleavePhases(const double* __restrict phases, int stride, int factor, double* __restrict out, int count);

// phases[p * stride + m] = in[factor m + p] for every factor m + p < length: a signal split into
// its factor phases, each contiguous.
void deinterleavePhases(const double* __restrict in, int length, int factor, double* __restrict phases, int stride);

// One instruction-set variant of the sum kernels, for tests and benchmarks that compare them.
struct PolyPhaseKernels
{
    const char* name;
    void (*accumulatePhase)(double* __restrict, int, const double* __restrict, const double* __restrict,
                            const int* __restrict, int);
    void (*accumulateGroupsOfFour)(double* __restrict, int, const double* __restrict, const double* __restrict,
                                   const int* __restrict, int);
};

// The variants this build holds that this processor runs, baseline first; the last one is the one
// the functions above use.
std::span<const PolyPhaseKernels> runnablePolyPhaseKernels();

} // namespace plexon
