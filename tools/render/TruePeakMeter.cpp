#include "TruePeakMeter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace
{
constexpr int interpolatorTaps = 49;
// Frames deinterleaved and checked against the peak at a time.
constexpr int chunkFrames = 256;
// Coefficients this small are zeros of the sinc or the window.
constexpr double negligibleCoefficient = 1e-6;

// The largest magnitude among `count` samples.
template <typename T>
double largestMagnitude(const T* samples, size_t count, size_t stride = 1)
{
    T largest = 0;
    for (size_t i = 0; i < count; ++i)
        largest = std::max(largest, std::abs(samples[i * stride]));
    return static_cast<double>(largest);
}

using FloatQuad = float __attribute__((vector_size(16)));

FloatQuad loadQuad(const float* samples)
{
    FloatQuad quad;
    std::memcpy(&quad, samples, sizeof(quad));
    return quad;
}

// The peak magnitude of one phase over numFrames outputs; `line` points at the newest sample of
// the first output's window, and tap t of the phase weighs the sample t before it. Four outputs
// at a time gather every tap in one register; the taps are a compile-time count so that the
// loop over them unrolls.
template <int taps>
float phasePeak(const float* coefficients, const float* line, int numFrames)
{
    FloatQuad peaks = {};
    int n = 0;
    for (; n + 4 <= numFrames; n += 4)
    {
        FloatQuad sum = {};
        for (int t = 0; t < taps; ++t)
            sum += coefficients[t] * loadQuad(line + n - t);
        const FloatQuad magnitude = sum < 0.0f ? -sum : sum;
        peaks = magnitude > peaks ? magnitude : peaks;
    }
    float peak = std::max({peaks[0], peaks[1], peaks[2], peaks[3]});
    for (; n < numFrames; ++n)
    {
        float sum = 0.0f;
        for (int t = 0; t < taps; ++t)
            sum += coefficients[t] * line[n - t];
        peak = std::max(peak, std::abs(sum));
    }
    return peak;
}
} // namespace

int TruePeakMeter::oversamplingFactor(int sampleRate)
{
    return sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1;
}

TruePeakMeter::TruePeakMeter(int channels, int sampleRate)
    : numChannels(channels), factor(oversamplingFactor(sampleRate)),
      phaseLength((interpolatorTaps + factor - 1) / factor),
      samplePeaks(static_cast<size_t>(channels), 0.0), truePeaks(static_cast<size_t>(channels), 0.0)
{
    if (numChannels < 1)
        throw std::invalid_argument("a true-peak meter needs a channel");
    if (factor == 1)
        return;

    // A sinc with its zeros at the input's sample spacing, under a Hann window over all taps.
    // Tap j belongs to phase j mod factor; a phase whose only tap is the sinc's centre reproduces
    // the input samples, which the sample peak already covers.
    for (int phase = 0; phase < factor; ++phase)
    {
        std::vector<float> coefficients(static_cast<size_t>(phaseLength), 0.0f);
        int nonZero = 0;
        float magnitudeSum = 0.0f;
        for (int t = 0; t < phaseLength; ++t)
        {
            const int j = t * factor + phase;
            if (j >= interpolatorTaps)
                break;
            const double m = j - (interpolatorTaps - 1) / 2.0;
            const double x = m * std::numbers::pi / factor;
            double c = std::abs(m) > negligibleCoefficient ? std::sin(x) / x : 1.0;
            c *= 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (interpolatorTaps - 1)));
            if (std::abs(c) <= negligibleCoefficient)
                continue;
            coefficients[static_cast<size_t>(t)] = static_cast<float>(c);
            magnitudeSum += static_cast<float>(std::abs(c));
            ++nonZero;
        }
        if (nonZero > 1)
        {
            phases.push_back(std::move(coefficients));
            gainBound = std::max(gainBound, magnitudeSum);
        }
    }
    lines.assign(static_cast<size_t>(numChannels),
                 std::vector<float>(static_cast<size_t>(phaseLength - 1 + chunkFrames), 0.0f));
}

void TruePeakMeter::add(const double* interleaved, int numFrames)
{
    const auto stride = static_cast<size_t>(numChannels);
    for (int start = 0; start < numFrames; start += chunkFrames)
    {
        const int count = std::min(chunkFrames, numFrames - start);
        const double* chunk = interleaved + static_cast<size_t>(start) * stride;
        for (int c = 0; c < numChannels; ++c)
        {
            auto& samplePeak = samplePeaks[static_cast<size_t>(c)];
            samplePeak = std::max(samplePeak, largestMagnitude(chunk + c, static_cast<size_t>(count), stride));
            if (factor == 1)
                continue;
            std::vector<float>& line = lines[static_cast<size_t>(c)];
            const auto history = static_cast<size_t>(phaseLength - 1);
            for (int n = 0; n < count; ++n)
                line[history + static_cast<size_t>(n)] = static_cast<float>(chunk[static_cast<size_t>(n) * stride
                                                                                   + static_cast<size_t>(c)]);
            // Every output of this chunk weighs only the line's samples, by at most gainBound.
            const double reachable = gainBound * largestMagnitude(line.data(), history + static_cast<size_t>(count));
            if (reachable > truePeaks[static_cast<size_t>(c)])
                interpolate(c, count);
            std::copy(line.begin() + count, line.begin() + count + static_cast<std::ptrdiff_t>(history), line.begin());
        }
    }
}

void TruePeakMeter::interpolate(int channel, int numFrames)
{
    const float* newest = lines[static_cast<size_t>(channel)].data() + phaseLength - 1;
    float peak = 0.0f;
    for (const std::vector<float>& coefficients : phases)
        peak = std::max(peak, phaseLength == 13 ? phasePeak<13>(coefficients.data(), newest, numFrames)
                                                : phasePeak<25>(coefficients.data(), newest, numFrames));
    double& truePeak = truePeaks[static_cast<size_t>(channel)];
    truePeak = std::max(truePeak, static_cast<double>(peak));
}

double TruePeakMeter::getSamplePeak() const
{
    return *std::max_element(samplePeaks.begin(), samplePeaks.end());
}

double TruePeakMeter::getTruePeak() const
{
    return std::max(getSamplePeak(), *std::max_element(truePeaks.begin(), truePeaks.end()));
}
