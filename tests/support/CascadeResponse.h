#pragma once

#include "BiquadCascade.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

// H(e^jw) of a cascade of second-order sections, evaluated from its coefficients; w in radians
// per sample.
inline std::complex<double> cascadeResponse(const plexon::BiquadCascade& cascade, double w)
{
    const std::complex<double> z1 = std::polar(1.0, -w); // z^-1
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (int i = 0; i < cascade.getNumSections(); ++i)
    {
        const auto& s = cascade.getSection(i);
        h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    }
    return h;
}

// |H| of a Chebyshev type II low-pass from its closed form, with the frequencies prewarped as the
// bilinear transform maps them: |H|^2 = 1 / (1 + 1 / (eps^2 T_n^2(ws / w))).
inline double chebyshevIIMagnitude(int order, double stopbandDb, double cutoffHz, double sampleRate, double hz)
{
    const double eps2 = 1.0 / (std::pow(10.0, stopbandDb / 10.0) - 1.0);
    const double ws = std::tan(std::numbers::pi * cutoffHz / sampleRate);
    const double w = std::tan(std::numbers::pi * hz / sampleRate);
    const double x = ws / w;
    const double t = std::abs(x) >= 1.0 ? std::cosh(order * std::acosh(std::abs(x))) : std::cos(order * std::acos(x));
    return 1.0 / std::sqrt(1.0 + 1.0 / (eps2 * t * t));
}

// |sum h[i] e^(-j w i)| of a finite response.
inline double firMagnitude(const double* taps, int count, double w)
{
    std::complex<double> sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += taps[i] * std::polar(1.0, -w * i);
    return std::abs(sum);
}
