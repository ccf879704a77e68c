/*
 * Computes cookbook biquad designs. Each function derives w0, alpha and, where needed, A from its
 * arguments, fills a RawDesign in unnormalised form, and divides every coefficient by a0 once in
 * normalised.
 */
#include "BiquadDesign.h"

#include "DesignFrequency.h"

#include <cmath>

namespace plexon
{

namespace
{
constexpr double twoPi = 6.283185307179586;

// The raw design, before the division by a0.
struct RawDesign
{
    double b0, b1, b2, a0, a1, a2;

    BiquadCoefficients normalised() const { return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0}; }
};

// The angular frequency (radians per sample) of a design frequency, capped below the Nyquist
// frequency.
double angularFrequency(double frequency, double sampleRate)
{
    // For example, 1000 Hz at 48000 Hz, if not capped, gives w0 = 2π/48 ≈ 0.1309 radians per
    // sample.
    return twoPi * limitDesignFrequency(frequency, sampleRate) / sampleRate;
}
} // namespace

namespace cookbook
{

BiquadCoefficients peaking(double frequency, double gainDb, double q, double sampleRate)
{
    // A is the square root of the linear gain, so 6 dB gives A ≈ 1.413. At 0 dB, A = 1 and the
    // numerator equals the denominator, so the section passes its input unchanged.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = angularFrequency(frequency, sampleRate);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double cosW0 = std::cos(w0);
    // b1 and a1 hold the same value, so after normalising b1 still equals a1.
    return RawDesign {1.0 + alpha * A, -2.0 * cosW0, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cosW0, 1.0 - alpha / A}
        .normalised();
}

BiquadCoefficients lowPass(double frequency, double q, double sampleRate)
{
    const double w0 = angularFrequency(frequency, sampleRate);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double cosW0 = std::cos(w0);
    // b0 = b2 = b1 / 2, which gives the numerator a double zero at z = -1, the Nyquist frequency.
    return RawDesign {0.5 * (1.0 - cosW0), 1.0 - cosW0, 0.5 * (1.0 - cosW0), 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha}
        .normalised();
}

BiquadCoefficients highPass(double frequency, double q, double sampleRate)
{
    const double w0 = angularFrequency(frequency, sampleRate);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double cosW0 = std::cos(w0);
    // Here b1 = -2 b0, which places the double zero at z = 1, that is, DC.
    return RawDesign {0.5 * (1.0 + cosW0), -(1.0 + cosW0), 0.5 * (1.0 + cosW0), 1.0 + alpha, -2.0 * cosW0, 1.0 - alpha}
        .normalised();
}

BiquadCoefficients lowShelf(double frequency, double gainDb, double q, double sampleRate)
{
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = angularFrequency(frequency, sampleRate);
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    // At 0 dB (A = 1) the numerator and denominator terms coincide, and the shelf is flat.
    const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * alpha;
    return RawDesign {A * ((A + 1.0) - (A - 1.0) * cosW0 + twoSqrtAAlpha),
                      2.0 * A * ((A - 1.0) - (A + 1.0) * cosW0),
                      A * ((A + 1.0) - (A - 1.0) * cosW0 - twoSqrtAAlpha),
                      (A + 1.0) + (A - 1.0) * cosW0 + twoSqrtAAlpha,
                      -2.0 * ((A - 1.0) + (A + 1.0) * cosW0),
                      (A + 1.0) + (A - 1.0) * cosW0 - twoSqrtAAlpha}
        .normalised();
}

} // namespace cookbook

} // namespace plexon
