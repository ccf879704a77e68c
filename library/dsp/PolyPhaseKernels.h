#pragma once

// Plain vector loops shared by the polyphase resamplers and the convolver.
namespace plexon
{

// True when every value is finite.
bool allFinite(const double* values, int numValues);

// The inner loop of the polyphase resamplers: sums[j] += coefficients[s] * x[j - delays[s]] for
// s = 0 .. numSlots - 1 in this order, for every j < count. Each sum is rounded exactly as the
// plain loop would round it. Delays may be negative; every x index reached must be valid.
void accumulatePhase(double* __restrict sums, int count, const double* __restrict x,
                     const double* __restrict coefficients, const int* __restrict delays, int numSlots);

} // namespace plexon
