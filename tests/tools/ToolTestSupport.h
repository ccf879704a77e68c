#pragma once

#include "OfflineRenderer.h"
#include "Processor.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "plexon-tools-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer;
        // on success it holds the created folder's path.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TemporaryFolder()
    {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Copying is deleted so two objects never remove the same folder.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Only joins the name to the folder; nothing is created on disk.
    std::filesystem::path operator/(const std::string& name) const { return path / name; }

    // File names in the folder, sorted.
    std::vector<std::string> list() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        // directory_iterator yields entries in no set order, so sorting makes the list comparable
        // between runs.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path path;
};

// Interleaved audio as a test writes or reads it.
struct AudioData
{
    int channels = 2;
    int sampleRate = 44100;
    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::vector<double> samples; // interleaved

    size_t frames() const { return samples.size() / static_cast<size_t>(channels); }
    // Index is frame * channels + channel, e.g. stereo frame 3, channel 1 is element 7; there is
    // no bounds check.
    double at(size_t frame, int channel) const { return samples[frame * static_cast<size_t>(channels) + static_cast<size_t>(channel)]; }
};

// Writes through libsndfile (doubles, normalised); no clipping or dither of its own beyond the
// library's conversion.
inline void writeAudio(const std::filesystem::path& path, const AudioData& audio)
{
    SF_INFO info{};
    info.channels = audio.channels;
    info.samplerate = audio.sampleRate;
    info.format = audio.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        throw std::runtime_error(std::string("cannot write test file: ") + sf_strerror(nullptr));
    // Makes libsndfile clamp values past full scale when converting to integer formats, instead of
    // letting them wrap.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_double(file, audio.samples.data(), static_cast<sf_count_t>(audio.frames()));
    sf_close(file);
}

inline AudioData readAudio(const std::filesystem::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    AudioData audio;
    audio.channels = info.channels;
    audio.sampleRate = info.samplerate;
    audio.format = info.format;
    // Sized to the header's frame count times channels before the read fills it.
    audio.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_double(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

// The integer codes of a 16-bit file, interleaved.
inline std::vector<short> readShorts(const std::filesystem::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot read " + path.string());
    std::vector<short> codes(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    // Reading as shorts yields a 16-bit file's integer codes directly rather than normalised
    // doubles.
    sf_readf_short(file, codes.data(), info.frames);
    sf_close(file);
    return codes;
}

// A pure delay of `latency` samples per channel that reports it, like an engine with look-ahead.
// Records the size of every process call.
class DelayProcessor : public plexon::Processor
{
public:
    explicit DelayProcessor(int latencySamples, int numChannels = 2)
        : Processor(numChannels, 0), latency(latencySamples),
          rings(static_cast<size_t>(numChannels), std::vector<double>(static_cast<size_t>(latencySamples), 0.0))
    {
        setParameterProperties({});
    }

    int getLatency() override { return latency; }
    int getProcessorID() const override { return 1; }
    bool isAtRest() const override { return true; }

    void process(double** channels, int numFrames) override
    {
        preProcess(channels, numFrames);
        callSizes.push_back(numFrames);
        // With zero latency the rings are empty, so the delay is skipped to avoid indexing an
        // empty ring.
        if (latency > 0)
            for (int c = 0; c < getNumOfChannels(); ++c)
            {
                auto& ring = rings[static_cast<size_t>(c)];
                // Every channel starts from the same shared position, which advances only after
                // the last channel, keeping channels aligned; e.g. latency 3, 2 frames: position 0
                // becomes 2.
                size_t pos = position;
                for (int n = 0; n < numFrames; ++n)
                {
                    const double delayed = ring[pos];
                    ring[pos] = channels[c][n];
                    channels[c][n] = delayed;
                    pos = pos + 1 == ring.size() ? 0 : pos + 1;
                }
                if (c == getNumOfChannels() - 1)
                    position = pos;
            }
        for (int c = 0; c < getNumOfChannels(); ++c)
            for (int n = 0; n < numFrames; ++n)
                channels[c][n] *= gains[static_cast<size_t>(c) % 2];
        postProcess(channels, numFrames);
        // The throw comes after postProcess, so this call's output and size are already recorded;
        // with throwAfterCalls 3, the third call and every later one throw.
        if (throwAfterCalls > 0 && static_cast<int>(callSizes.size()) >= throwAfterCalls)
            throw std::runtime_error("processor failure");
    }

    int latency;
    double gains[2] = {1.0, 1.0}; // per channel, applied after the delay
    int throwAfterCalls = 0;       // > 0: process throws on that call
    std::vector<int> callSizes;

protected:
    void prepare() override {}

private:
    std::vector<std::vector<double>> rings;
    size_t position = 0;
};

// Interleaved frames from memory, handed out in reads of at most maxRead frames.
class MemorySource : public OfflineRenderer::Source
{
public:
    MemorySource(std::vector<double> interleaved, int channels, int maxRead = 1 << 30, double rate = 48000.0)
        : samples(std::move(interleaved)), numChannels(channels), maxReadFrames(maxRead), sampleRate(rate)
    {
    }
    int getNumChannels() const override { return numChannels; }
    double getSampleRate() const override { return sampleRate; }
    int read(double* interleaved, int maxFrames) override
    {
        const size_t framesLeft = samples.size() / static_cast<size_t>(numChannels) - position;
        // The read is capped by frames left, the caller's request and maxReadFrames; e.g. 10 left,
        // request 1000, cap 4 gives 4. It returns 0 once the data is used up.
        const int frames = static_cast<int>(std::min<size_t>({framesLeft, static_cast<size_t>(maxFrames),
                                                              static_cast<size_t>(maxReadFrames)}));
        std::copy_n(samples.begin() + static_cast<long>(position * static_cast<size_t>(numChannels)),
                    frames * numChannels, interleaved);
        position += static_cast<size_t>(frames);
        return frames;
    }

private:
    std::vector<double> samples;
    int numChannels;
    int maxReadFrames;
    double sampleRate;
    size_t position = 0;
};

class MemorySink : public OfflineRenderer::Sink
{
public:
    void write(const double* interleaved, int numFrames) override
    {
        // Appends numFrames * channels values, so channels must match the writer's channel count.
        samples.insert(samples.end(), interleaved, interleaved + numFrames * channels);
    }
    int channels = 2;
    std::vector<double> samples;
};
