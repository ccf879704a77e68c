#pragma once

namespace plexon
{

// Level conversions for whole blocks, in plain loops the compiler vectorises, for the dynamics
// stages that convert every sample. Both agree with 20 * log10(x) and 10^(dB / 20) to within
// 2e-12 dB (about two units in the last place at +-6000 dB) on their fast paths: positive normal
// magnitudes, and levels within +-4096 dB. Every other input (0, subnormals, negatives,
// infinities, NaN, huge levels) goes to std::log10 or std::pow, so special values come out exactly
// as from the standard functions. Results do not depend on the instruction set the processor
// offers. Inputs and outputs may be the same array.
namespace FastMath
{
// decibels[i] = 20 * log10(magnitudes[i]).
void decibelsFromMagnitudes(const double* magnitudes, double* decibels, int numValues) noexcept;

// gains[i] = 10^(decibels[i] / 20).
void gainsFromDecibels(const double* decibels, double* gains, int numValues) noexcept;
} // namespace FastMath

} // namespace plexon
