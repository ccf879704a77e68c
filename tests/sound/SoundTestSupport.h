#pragma once

#include "FiniteSamples.h"
#include "LoudnessMeter.h"
#include "PlexonEngine.h"
#include "PlexonEngineSetup.h"

#include <ebur128.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

// Stereo audio as the sound tests render and measure it, channel by channel.
struct Stereo
{
    std::vector<double> channel[2];
    double sampleRate = 44100.0;

    size_t frames() const { return channel[0].size(); }
};

inline std::filesystem::path testAudioFolder()
{
    return PLEXON_AUDIO_DIR;
}

// The first `seconds` of a stereo clip of the test music.
inline Stereo readClip(const std::string& name, double seconds)
{
    const std::filesystem::path path = testAudioFolder() / name;
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2)
        throw std::runtime_error("cannot read stereo clip " + path.string());
    const sf_count_t frames = std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(seconds * info.samplerate));
    std::vector<double> interleaved(static_cast<size_t>(frames) * 2);
    sf_readf_double(file, interleaved.data(), frames);
    sf_close(file);
    Stereo clip;
    clip.sampleRate = info.samplerate;
    for (int c = 0; c < 2; ++c)
        for (sf_count_t i = 0; i < frames; ++i)
            clip.channel[c].push_back(interleaved[static_cast<size_t>(2 * i + c)]);
    return clip;
}

// Band-limited resampling to any rate, independent of the engine's resamplers: every output
// sample is the input convolved with a Blackman-windowed sinc centred on its time, the cutoff at
// 95 % of the lower Nyquist frequency, 24 zero crossings either side.
inline Stereo resample(const Stereo& input, double sampleRate)
{
    if (sampleRate == input.sampleRate)
        return input;
    const double ratio = input.sampleRate / sampleRate; // input samples per output sample
    const double cutoff = 0.95 * 0.5 * std::min(1.0, 1.0 / ratio); // cycles per input sample
    const double halfWidth = 24.0 / (2.0 * cutoff);                 // input samples
    // The kernel, tabulated at 256 points per input sample and read with linear interpolation.
    constexpr int perSample = 256;
    const int tableHalf = static_cast<int>(std::ceil(halfWidth * perSample)) + 2;
    std::vector<double> table(static_cast<size_t>(tableHalf) + 1);
    for (int i = 0; i <= tableHalf; ++i)
    {
        const double x = static_cast<double>(i) / perSample;
        if (x >= halfWidth)
            continue;
        const double arg = 2.0 * cutoff * x;
        const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        const double phase = std::numbers::pi * x / halfWidth;
        const double w = 0.42 + 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
        table[static_cast<size_t>(i)] = 2.0 * cutoff * sinc * w;
    }
    auto kernel = [&](double x) {
        const double position = std::abs(x) * perSample;
        const auto index = static_cast<size_t>(position);
        if (index + 1 >= table.size())
            return 0.0;
        const double fraction = position - static_cast<double>(index);
        return table[index] + fraction * (table[index + 1] - table[index]);
    };

    Stereo output;
    output.sampleRate = sampleRate;
    const auto inputFrames = static_cast<long>(input.frames());
    const auto outputFrames = static_cast<long>(std::floor(static_cast<double>(inputFrames) / ratio));
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<double>& x = input.channel[c];
        std::vector<double>& y = output.channel[c];
        y.resize(static_cast<size_t>(outputFrames));
        for (long m = 0; m < outputFrames; ++m)
        {
            const double t = static_cast<double>(m) * ratio;
            const long first = std::max(0L, static_cast<long>(std::ceil(t - halfWidth)));
            const long last = std::min(inputFrames - 1, static_cast<long>(std::floor(t + halfWidth)));
            double sum = 0.0;
            for (long k = first; k <= last; ++k)
                sum += x[static_cast<size_t>(k)] * kernel(t - static_cast<double>(k));
            y[static_cast<size_t>(m)] = sum;
        }
    }
    return output;
}

inline Stereo scaled(Stereo audio, double gainDb)
{
    const double factor = std::pow(10.0, gainDb / 20.0);
    for (auto& channel : audio.channel)
        for (double& x : channel)
            x *= factor;
    return audio;
}

struct EngineSettings
{
    int resolutionMode = 0; // 0 low latency, 1 high resolution
    double inputGainDb = 0.0;
    double outputGainDb = 0.0;
    bool processing = true;
    bool matchLoudness = false;
    int blockSize = 512;
    // Runs the preparation's warm-up before the settings are made, as the plug-in does, instead
    // of inside the first block.
    bool warmUpFirst = false;
    // Called before each block with the index of its first frame (in the input's timing).
    std::function<void(plexon::PlexonEngine&, size_t)> beforeBlock;
};

// Renders through the engine exactly as its owners build and prepare it, with the latency
// compensated: output sample i lines up with input sample i.
inline Stereo render(const Stereo& input, const EngineSettings& settings = {})
{
    using plexon::PlexonEngineSetup;
    PlexonEngineSetup::Settings setup {.sampleRate = input.sampleRate, .resolutionMode = settings.resolutionMode};
    if (!settings.warmUpFirst)
    {
        setup.inputGainDb = settings.inputGainDb;
        setup.outputGainDb = settings.outputGainDb;
        setup.processingEnabled = settings.processing;
        setup.matchLoudness = settings.matchLoudness;
    }
    auto engine = PlexonEngineSetup::createPreparedEngine(setup);
    if (settings.warmUpFirst)
    {
        engine->runPendingWarmup();
        using Parameter = plexon::PlexonEngine::BlockParameter;
        engine->setParameter(Parameter::inputGain, settings.inputGainDb);
        engine->setParameter(Parameter::outputGain, settings.outputGainDb);
        engine->setParameter(Parameter::processingEnabled, settings.processing ? 1.0 : 0.0);
        engine->setParameter(Parameter::matchLoudness, settings.matchLoudness ? 1.0 : 0.0);
    }
    const auto latency = static_cast<size_t>(engine->getLatency());

    Stereo output;
    output.sampleRate = input.sampleRate;
    const size_t total = input.frames() + latency;
    std::vector<double> block[2];
    for (auto& b : block)
        b.resize(static_cast<size_t>(settings.blockSize));
    for (size_t start = 0; start < total; start += static_cast<size_t>(settings.blockSize))
    {
        const size_t count = std::min(static_cast<size_t>(settings.blockSize), total - start);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < count; ++i)
                block[c][i] = start + i < input.frames() ? input.channel[c][start + i] : 0.0;
        if (settings.beforeBlock)
            settings.beforeBlock(*engine, start);
        double* pointers[] = {block[0].data(), block[1].data()};
        engine->process(pointers, static_cast<int>(count));
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < count; ++i)
                if (start + i >= latency)
                    output.channel[c].push_back(block[c][i]);
    }
    return output;
}

// The largest true peak of the two channels (dBTP), by the BS.1770 meter the renderer reports
// with (within 0.05 dB of libebur128's).
inline double truePeakDb(const Stereo& audio)
{
    LoudnessMeter meter(2, static_cast<int>(audio.sampleRate));
    std::vector<double> interleaved(audio.frames() * 2);
    for (size_t i = 0; i < audio.frames(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[2 * i + static_cast<size_t>(c)] = audio.channel[c][i];
    meter.add(interleaved.data(), static_cast<int>(audio.frames()));
    return meter.getFigures().truePeakDbtp;
}

// libebur128's BS.1770 meter over stereo audio, fed in one go.
class ReferenceLoudnessMeter
{
public:
    explicit ReferenceLoudnessMeter(double sampleRate)
        : meter(ebur128_init(2, static_cast<unsigned long>(sampleRate), EBUR128_MODE_S))
    {
        if (meter == nullptr)
            throw std::runtime_error("cannot open the loudness meter");
    }
    ReferenceLoudnessMeter(const ReferenceLoudnessMeter&) = delete;
    ReferenceLoudnessMeter& operator=(const ReferenceLoudnessMeter&) = delete;
    ~ReferenceLoudnessMeter() { ebur128_destroy(&meter); }

    // Feeds frames [first, last) of audio.
    void add(const Stereo& audio, size_t first, size_t last)
    {
        std::vector<double> interleaved((last - first) * 2);
        for (size_t i = first; i < last; ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[2 * (i - first) + static_cast<size_t>(c)] = audio.channel[c][i];
        ebur128_add_frames_double(meter, interleaved.data(), last - first);
    }

    // Loudness (LUFS) of the last 3 s fed.
    double shortTerm()
    {
        double loudness = 0.0;
        ebur128_loudness_shortterm(meter, &loudness);
        return loudness;
    }

private:
    ebur128_state* meter;
};

inline bool allFinite(const Stereo& audio)
{
    for (const auto& channel : audio.channel)
        if (!plexon::allFinite(channel.data(), static_cast<int>(channel.size())))
            return false;
    return true;
}

// RMS level (dBFS, a full-scale sine reads -3 dB) of both channels over frames [first, last).
inline double rmsDb(const Stereo& audio, size_t first, size_t last)
{
    double sum = 0.0;
    for (const auto& channel : audio.channel)
        for (size_t i = first; i < last; ++i)
            sum += channel[i] * channel[i];
    return 10.0 * std::log10(sum / (2.0 * static_cast<double>(last - first)) + 1e-300);
}
