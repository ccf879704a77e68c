#include "LSFBiquadProcessor.h"

#include "DesignFrequency.h"

#include <cmath>

namespace plexon
{

LSFBiquadProcessor::LSFBiquadProcessor(int numChannels) : BiquadProcessor(numChannels, 20.0, -20.0, 20.0, 0.0001) {}

void LSFBiquadProcessor::computeCoefficients()
{
    const double fs = getSampleRate();
    if (fs <= 0.0)
        return;

    const double A = std::pow(10.0, gain / 40.0);
    const double w0 = 6.283185307179586 * limitDesignFrequency(frequency, fs) / fs;
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double twoSqrtAAlpha = 2.0 * std::sqrt(A) * alpha;

    b0 = A * ((A + 1.0) - (A - 1.0) * cosW0 + twoSqrtAAlpha);
    b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cosW0);
    b2 = A * ((A + 1.0) - (A - 1.0) * cosW0 - twoSqrtAAlpha);
    a0 = (A + 1.0) + (A - 1.0) * cosW0 + twoSqrtAAlpha;
    a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cosW0);
    a2 = (A + 1.0) + (A - 1.0) * cosW0 - twoSqrtAAlpha;
}

} // namespace plexon
