#include "KWeightingFilter.h"

#include "DesignFrequency.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace plexon
{

void KWeightingFilter::design(double sampleRate) noexcept
{
    // The BS.1770 pre-filter's analog prototypes (a shelf of about +4 dB above 1.68 kHz, a
    // second-order high-pass at 38 Hz), mapped by the bilinear transform pre-warped at each
    // corner: this reproduces the standard's 48 kHz coefficients and holds at any rate. Corners
    // are capped below the Nyquist frequency, where tan() would leave the stable range.
    const double shelfHz = limitDesignFrequency(1681.974450955533, sampleRate);
    const double shelfGainDb = 3.999843853973347;
    const double shelfQ = 0.7071752369554196;
    double k = std::tan(std::numbers::pi * shelfHz / sampleRate);
    const double vh = std::pow(10.0, shelfGainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / shelfQ + k * k;
    shelf.b0 = (vh + vb * k / shelfQ + k * k) / a0;
    shelf.b1 = 2.0 * (k * k - vh) / a0;
    shelf.b2 = (vh - vb * k / shelfQ + k * k) / a0;
    shelf.a1 = 2.0 * (k * k - 1.0) / a0;
    shelf.a2 = (1.0 - k / shelfQ + k * k) / a0;

    const double highPassHz = limitDesignFrequency(38.13547087602444, sampleRate);
    const double highPassQ = 0.5003270373238773;
    k = std::tan(std::numbers::pi * highPassHz / sampleRate);
    a0 = 1.0 + k / highPassQ + k * k;
    highPass.b0 = 1.0;
    highPass.b1 = -2.0;
    highPass.b2 = 1.0;
    highPass.a1 = 2.0 * (k * k - 1.0) / a0;
    highPass.a2 = (1.0 - k / highPassQ + k * k) / a0;
    clear();
}

void KWeightingFilter::clear() noexcept
{
    shelfState = {};
    highPassState = {};
}

double KWeightingFilter::sumOfSquares(const double* samples, int numFrames, int stride) noexcept
{
    double sum = 0.0;
    const BiquadCoefficients s = shelf, h = highPass;
    DirectFormIState<double> shelfMemory = shelfState, highPassMemory = highPassState;
    for (int n = 0; n < numFrames; ++n)
    {
        const double x = samples[static_cast<ptrdiff_t>(n) * stride];
        const double out = directFormIStep(h, directFormIStep(s, x, shelfMemory), highPassMemory);
        sum += out * out;
    }
    shelfState = shelfMemory;
    highPassState = highPassMemory;
    return sum;
}

} // namespace plexon
