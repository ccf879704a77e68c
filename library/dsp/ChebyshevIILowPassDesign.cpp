#include "ChebyshevIILowPassDesign.h"

#include "PlexonAssert.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace plexon
{

namespace
{
constexpr IIRFilterDesign::ParamInfo paramInfo[ChebyshevIILowPassDesign::numParams] = {
    {"Sample Rate", "Fs", 44100.0},
    {"Order", "Order", 2.0},
    {"Cutoff Frequency", "Fc", 2000.0},
    {"Stopband dB", "Stop", 48.0},
};

// Scales a section to unit gain at DC. With a1 near -2 and a2 near 1 (poles near z = 1), both
// sums below are exact in floating point (each step subtracts numbers within a factor of two), so
// the realised DC gain is 1 to rounding of the final products.
void normaliseAtDc(BiquadCascade::Section& s)
{
    const double denominator = (1.0 + s.a1) + s.a2;
    const double numerator = (s.b0 + s.b1) + s.b2;
    const double gain = denominator / numerator;
    s.b0 *= gain;
    s.b1 *= gain;
    s.b2 *= gain;
}
} // namespace

ChebyshevIILowPassDesign::ChebyshevIILowPassDesign(int numChannels) : cascade(numChannels)
{
    for (int i = 0; i < numParams; ++i)
        params[static_cast<size_t>(i)] = paramInfo[i].defaultValue;
    apply();
}

void ChebyshevIILowPassDesign::checkIndex(int index) const
{
    PLEXON_ASSERT(index >= 0 && index < numParams, "Invalid parameter index: " << index);
}

IIRFilterDesign::ParamInfo ChebyshevIILowPassDesign::getParamInfo(int index) const
{
    checkIndex(index);
    return paramInfo[index];
}

double ChebyshevIILowPassDesign::getParam(int index) const
{
    checkIndex(index);
    return params[static_cast<size_t>(index)];
}

void ChebyshevIILowPassDesign::setParam(int index, double value)
{
    checkIndex(index);
    params[static_cast<size_t>(index)] = value;
}

void ChebyshevIILowPassDesign::apply()
{
    BiquadCascade::Section sections[BiquadCascade::maxSections];
    const int count = designSections(params[0], static_cast<int>(params[1]), params[2], params[3], sections);
    cascade.setSections(sections, count);
}

int ChebyshevIILowPassDesign::designSections(double sampleRate, int order, double cutoffHz, double stopbandDb,
                                             BiquadCascade::Section* sections)
{
    using Complex = std::complex<double>;
    constexpr double pi = std::numbers::pi;

    order = std::clamp(order, 1, maxOrder);
    const double fc = std::clamp(cutoffHz, sampleRate * 1e-9, 0.499 * sampleRate);
    const double attenuationDb = std::max(stopbandDb, 0.01);

    // Ripple factor of the stopband: |H|^2 = eps^2 / (1 + eps^2) at the edge.
    const double eps = 1.0 / std::sqrt(std::pow(10.0, attenuationDb / 10.0) - 1.0);
    const double mu = std::asinh(1.0 / eps) / order;
    // Prewarped stopband edge for the bilinear transform s = (z - 1) / (z + 1).
    const double edge = std::tan(pi * fc / sampleRate);

    int count = 0;
    for (int k = 0; k < order / 2; ++k)
    {
        const double theta = pi * (2 * k + 1) / (2.0 * order);
        const Complex chebyshevIPole(-std::sinh(mu) * std::sin(theta), std::cosh(mu) * std::cos(theta));
        const Complex pole = edge / chebyshevIPole;
        const Complex zPole = (1.0 + pole) / (1.0 - pole);
        // Zero pair at +-j * zeroOmega maps onto the unit circle at angle 2 atan(zeroOmega).
        const double zeroOmega = edge / std::cos(theta);
        const double w2 = zeroOmega * zeroOmega;

        BiquadCascade::Section& s = sections[count++];
        s.b0 = 1.0;
        s.b1 = -2.0 * (1.0 - w2) / (1.0 + w2);
        s.b2 = 1.0;
        s.a1 = -2.0 * zPole.real();
        s.a2 = std::norm(zPole);
        normaliseAtDc(s);
    }
    if (order % 2 == 1)
    {
        // The middle Chebyshev I pole is real (-sinh(mu)); its zero lies at infinity, i.e. Nyquist.
        const double pole = -edge / std::sinh(mu);
        const double zPole = (1.0 + pole) / (1.0 - pole);
        BiquadCascade::Section& s = sections[count++];
        s = {1.0, 1.0, 0.0, -zPole, 0.0};
        normaliseAtDc(s);
    }

    // Least resonant first: the pole radius squared is a2 (0 for the first-order section).
    std::sort(sections, sections + count,
              [](const BiquadCascade::Section& x, const BiquadCascade::Section& y) { return x.a2 < y.a2; });
    return count;
}

} // namespace plexon
