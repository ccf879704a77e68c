#pragma once

#include "Processor.h"
#include "TestSignals.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <utility>
#include <vector>

// Closed-form frequency responses of second-order designs, taken from their analog prototypes
// (normalised to a corner of 1 rad/s) mapped to the z-plane by the bilinear transform with the
// corner frequency f0 prewarped. On the unit circle that mapping is s = j tan(pi f / fs) / tan(pi f0 / fs).
namespace FilterReference
{
using Complex = std::complex<double>;

inline Complex analogS(double frequency, double f0, double sampleRate)
{
    return {0.0, std::tan(std::numbers::pi * frequency / sampleRate) / std::tan(std::numbers::pi * f0 / sampleRate)};
}

inline Complex highPass(double frequency, double f0, double q, double sampleRate)
{
    const Complex s = analogS(frequency, f0, sampleRate);
    return s * s / (s * s + s / q + 1.0);
}

inline Complex lowPass(double frequency, double f0, double q, double sampleRate)
{
    const Complex s = analogS(frequency, f0, sampleRate);
    return 1.0 / (s * s + s / q + 1.0);
}

// Gain gainDb below f0, unity above.
inline Complex lowShelf(double frequency, double f0, double gainDb, double q, double sampleRate)
{
    const double A = std::pow(10.0, gainDb / 40.0);
    const Complex s = analogS(frequency, f0, sampleRate);
    return A * (s * s + std::sqrt(A) / q * s + A) / (A * s * s + std::sqrt(A) / q * s + 1.0);
}

// Gain gainDb at f0, unity far from it.
inline Complex peaking(double frequency, double f0, double gainDb, double q, double sampleRate)
{
    const double A = std::pow(10.0, gainDb / 40.0);
    const Complex s = analogS(frequency, f0, sampleRate);
    return (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0);
}
} // namespace FilterReference

// Complex gain of a prepared two-channel processor at one probe frequency per channel, measured
// from its output: a steady sine per channel (different frequency and phase on each side, so a
// mixed-up channel shows), processed in 1024-frame blocks, one second to settle, then correlation
// over exactly one second. With whole-hertz probes and an integer sample rate the window holds
// whole cycles, so the correlation has no leakage and only the filter's response remains.
inline std::pair<std::complex<double>, std::complex<double>>
measureStereoResponse(plexon::Processor& processor, double sampleRate, double leftHz, double rightHz)
{
    const int window = static_cast<int>(sampleRate);
    const int frames = 2 * window;
    StereoBuffer buffer(frames);
    buffer[0] = makeSine(leftHz, sampleRate, frames, 0.5, 0.3);
    buffer[1] = makeSine(rightHz, sampleRate, frames, 0.25, -1.1);
    const std::vector<double> left = buffer[0];
    const std::vector<double> right = buffer[1];

    for (int start = 0; start < frames; start += 1024)
    {
        double* pointers[2] = {buffer[0].data() + start, buffer[1].data() + start};
        processor.process(pointers, std::min(1024, frames - start));
    }

    auto gain = [&](const std::vector<double>& in, const std::vector<double>& out, double hz) {
        const ToneMeasurement i = measureTone(in, hz, sampleRate, window, frames);
        const ToneMeasurement o = measureTone(out, hz, sampleRate, window, frames);
        return std::polar(o.amplitude / i.amplitude, o.phase - i.phase);
    };
    return {gain(left, buffer[0], leftHz), gain(right, buffer[1], rightHz)};
}

// Wrapped difference of two phases, in (-pi, pi].
inline double phaseDifference(std::complex<double> a, std::complex<double> b)
{
    return std::arg(a / b);
}

inline double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}
