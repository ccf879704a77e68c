#pragma once

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

// Small signal helpers shared by the tests: owned stereo buffers with a double** view.
struct StereoBuffer
{
    explicit StereoBuffer(int frames, int channels = 2)
        : data(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames), 0.0)),
          pointers(static_cast<size_t>(channels), nullptr)
    {
    }

    // Refreshed on every call: a channel may have been assigned a new vector since.
    double** get()
    {
        for (size_t c = 0; c < data.size(); ++c)
            pointers[c] = data[c].data();
        return pointers.data();
    }
    std::vector<double>& operator[](int channel) { return data[static_cast<size_t>(channel)]; }
    int frames() const { return data.empty() ? 0 : static_cast<int>(data[0].size()); }

    std::vector<std::vector<double>> data;
    std::vector<double*> pointers;
};

inline std::vector<double> makeSine(double frequency, double sampleRate, int frames, double amplitude = 1.0,
                                    double phase = 0.0)
{
    std::vector<double> s(static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n)
        s[static_cast<size_t>(n)] = amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / sampleRate + phase);
    return s;
}

// Uniform white noise in [-amplitude, amplitude], reproducible from the seed.
inline std::vector<double> makeNoise(unsigned seed, int frames, double amplitude = 1.0)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-amplitude, amplitude);
    std::vector<double> v(static_cast<size_t>(frames));
    for (auto& x : v)
        x = uniform(random);
    return v;
}

// Amplitude and phase of `signal` at `frequency`, by correlation over [start, end).
struct ToneMeasurement
{
    double amplitude;
    double phase;
};

inline ToneMeasurement measureTone(const std::vector<double>& signal, double frequency, double sampleRate, int start,
                                   int end)
{
    double re = 0.0, im = 0.0;
    for (int n = start; n < end; ++n)
    {
        const double w = 2.0 * std::numbers::pi * frequency * n / sampleRate;
        re += signal[static_cast<size_t>(n)] * std::cos(w);
        im -= signal[static_cast<size_t>(n)] * std::sin(w);
    }
    const double count = end - start;
    return {2.0 * std::hypot(re, im) / count, std::atan2(im, re)};
}
