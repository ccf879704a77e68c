#pragma once

namespace plexon
{

// A second-order section divided through by its a0, so that a0 is 1 and the recurrence needs no
// division (a division in the feedback path would cost more than all its other operations):
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2)
// A first-order section has b2 = a2 = 0.
struct BiquadCoefficients
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
};

// The cookbook designs (bilinear transform of the analog prototype, the corner prewarped, Q used
// directly in alpha = sin(w0) / 2Q). Frequencies in Hz, capped by limitDesignFrequency so that a
// fixed corner above what a low rate carries stays stable; sampleRate must be positive. Each
// design is computed in its raw form and every coefficient divided once by a0, correctly rounded.
namespace cookbook
{
// Gain gainDb at frequency, unity far from it; q sets the bandwidth.
BiquadCoefficients peaking(double frequency, double gainDb, double q, double sampleRate);
// Unity gain at DC, -3 dB at frequency for q = 1/sqrt(2).
BiquadCoefficients lowPass(double frequency, double q, double sampleRate);
// Unity gain at the Nyquist frequency, -3 dB at frequency for q = 1/sqrt(2).
BiquadCoefficients highPass(double frequency, double q, double sampleRate);
// Gain gainDb below the shelf midpoint frequency, unity above.
BiquadCoefficients lowShelf(double frequency, double gainDb, double q, double sampleRate);
} // namespace cookbook

} // namespace plexon
