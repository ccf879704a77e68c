/*
 * Supplies the plug-in tests with a reference path and fixtures. renderOffline builds the
 * mastering engine and lets OfflineRenderer pull interleaved frames from a BufferSource and push
 * them into a BufferSink. Its result is compared with what processInHostBlocks gets from a
 * prepared AudioProcessor fed block by block. Signals come from makeProgram (seeded tones plus
 * Gaussian noise) or from a clip read with libsndfile, and the other helpers compare or measure
 * them. makeDamagedStates and framedState build state blobs for restore tests, and findParameter
 * and setParameter drive parameters the way a host does.
 */
#include "PluginTestSupport.h"

#include "EngineFactory.h"
#include "OfflineRenderer.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>

namespace PluginTestSupport
{
int engineLatency(double sampleRate, bool highResolution)
{
    // Builds an engine with unity gains and processing on, only to ask its latency.
    return createMasteringEngine(sampleRate, highResolution, 0.0, 0.0, true)->getLatency();
}

namespace
{
// Holds the input by reference, so the StereoBuffer must outlive the source, as it does inside
// renderOffline.
class BufferSource : public OfflineRenderer::Source
{
public:
    BufferSource(const StereoBuffer& input, double rate) : buffer(input), sampleRate(rate) {}

    int getNumChannels() const override { return 2; }
    double getSampleRate() const override { return sampleRate; }
    int read(double* interleaved, int maxFrames) override
    {
        // Clamps to the frames left and returns 0 once the buffer is exhausted; e.g. 1000 frames,
        // position 960, maxFrames 64 gives 40.
        const int count = std::min(maxFrames, buffer.frames() - position);
        for (int n = 0; n < count; ++n)
            for (int c = 0; c < 2; ++c)
                interleaved[2 * n + c] = buffer.data[static_cast<size_t>(c)][static_cast<size_t>(position + n)];
        position += count;
        return count;
    }

private:
    const StereoBuffer& buffer;
    double sampleRate;
    int position = 0;
};

// Sized up front to the input's frame count; write does no bounds check, so the renderer must
// deliver at most that many frames in total.
class BufferSink : public OfflineRenderer::Sink
{
public:
    explicit BufferSink(int frames) : buffer(frames) {}

    void write(const double* interleaved, int numFrames) override
    {
        for (int n = 0; n < numFrames; ++n)
            for (int c = 0; c < 2; ++c)
                buffer[c][static_cast<size_t>(position + n)] = interleaved[2 * n + c];
        position += numFrames;
    }

    StereoBuffer buffer;

private:
    int position = 0;
};
} // namespace

StereoBuffer renderOffline(const StereoBuffer& input, const EngineSettings& settings)
{
    auto engine = createMasteringEngine(settings.sampleRate, settings.highResolution, settings.inputGainDb,
                                        settings.outputGainDb, settings.processingEnabled);
    // The renderer works on the engine by reference; both live until the end of this function.
    OfflineRenderer renderer(*engine);
    BufferSource source(input, settings.sampleRate);
    BufferSink sink(input.frames());
    renderer.render(source, sink);
    return sink.buffer;
}

StereoBuffer makeProgram(int frames, double sampleRate, unsigned seed)
{
    StereoBuffer program(frames);
    std::mt19937 random(seed);
    // Both channels draw alternately from one seeded generator, so the same seed always yields the
    // same program.
    std::normal_distribution<double> noise(0.0, 0.03);
    const auto left = makeSine(997.0, sampleRate, frames, 0.35);
    const auto right = makeSine(221.0, sampleRate, frames, 0.3, 0.7);
    for (int n = 0; n < frames; ++n)
    {
        program[0][static_cast<size_t>(n)] = left[static_cast<size_t>(n)] + noise(random);
        program[1][static_cast<size_t>(n)] = right[static_cast<size_t>(n)] + noise(random);
    }
    return program;
}

StereoBuffer readMusicClip(const std::string& name, double seconds, double& sampleRate)
{
    const auto path = std::filesystem::path(PLEXON_AUDIO_DIR) / name;
    SF_INFO info{};
    // The sf_close deleter closes the file on every return path; a failed open leaves a null
    // handle, caught below.
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (file == nullptr || info.channels != 2)
    {
        ADD_FAILURE() << "cannot read the stereo clip " << path;
        return StereoBuffer(0);
    }
    sampleRate = info.samplerate;
    // Caps the request at `seconds` of audio, truncated to whole frames; e.g. 2.5 s at 44100 Hz
    // asks for 110250 frames, or fewer if the file is shorter.
    const auto frames = std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(seconds * info.samplerate));
    std::vector<double> interleaved(static_cast<size_t>(frames) * 2);
    const auto read = sf_readf_double(file.get(), interleaved.data(), frames);
    // Sized by the frames actually read, which can be fewer than requested.
    StereoBuffer clip(static_cast<int>(read));
    for (int c = 0; c < 2; ++c)
        for (sf_count_t n = 0; n < read; ++n)
            clip[c][static_cast<size_t>(n)] = interleaved[static_cast<size_t>(2 * n + c)];
    return clip;
}

double shortTermLoudness(const StereoBuffer& audio, double sampleRate, int end)
{
    // The lambda adapts the deleter, because ebur128_destroy takes a pointer to the pointer.
    const std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
        ebur128_init(2, static_cast<unsigned long>(sampleRate), EBUR128_MODE_S),
        [](ebur128_state* state) { ebur128_destroy(&state); });
    // The window starts 3 s before `end`, clamped at 0; at 48000 Hz, end 200000 gives start 56000,
    // while end 100000 gives start 0.
    const int start = std::max(0, end - static_cast<int>(std::lround(3.0 * sampleRate)));
    std::vector<double> interleaved(static_cast<size_t>(end - start) * 2);
    for (int n = start; n < end; ++n)
        for (int c = 0; c < 2; ++c)
            interleaved[static_cast<size_t>(2 * (n - start) + c)] = audio.data[static_cast<size_t>(c)][static_cast<size_t>(n)];
    ebur128_add_frames_double(meter.get(), interleaved.data(), static_cast<size_t>(end - start));
    // Returned unchanged if the meter does not write a value.
    double loudness = -std::numeric_limits<double>::infinity();
    ebur128_loudness_shortterm(meter.get(), &loudness);
    return loudness;
}

template <typename Sample>
StereoBuffer processInHostBlocks(juce::AudioProcessor& processor, const StereoBuffer& input, int blockSize)
{
    // At least two channels, more if the processor's buses need them; channels beyond the input's
    // stay silent.
    const int numChannels =
        std::max({2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()});
    StereoBuffer output(input.frames());
    juce::AudioBuffer<Sample> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < input.frames(); start += blockSize)
    {
        const int length = std::min(blockSize, input.frames() - start);
        // Keeps the allocation while shrinking for the last block; e.g. 1000 frames in blocks of
        // 256 run as 256, 256, 256 and 232.
        buffer.setSize(numChannels, length, false, false, true);
        // Zeroes the extra channels and whatever the previous block left in them.
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < length; ++n)
                buffer.setSample(c, n, static_cast<Sample>(input.data[static_cast<size_t>(c)][static_cast<size_t>(start + n)]));
        // Processes in place; channels 0 and 1 are read back as the output.
        processor.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < length; ++n)
                output[c][static_cast<size_t>(start + n)] = static_cast<double>(buffer.getSample(c, n));
    }
    return output;
}

// Explicit instantiations, because the template is defined here and the header only declares it.
template StereoBuffer processInHostBlocks<float>(juce::AudioProcessor&, const StereoBuffer&, int);
template StereoBuffer processInHostBlocks<double>(juce::AudioProcessor&, const StereoBuffer&, int);

double largestDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double largest = 0.0;
    // Compares only the common length; a longer vector's tail is ignored, and empty input gives 0.
    for (size_t n = 0; n < std::min(a.size(), b.size()); ++n)
        largest = std::max(largest, std::abs(a[n] - b[n]));
    return largest;
}

template <typename Sample>
StereoBuffer roundedTo(const StereoBuffer& input)
{
    StereoBuffer rounded = input;
    for (auto& channel : rounded.data)
        for (auto& x : channel)
            x = static_cast<double>(static_cast<Sample>(x));
    return rounded;
}

template StereoBuffer roundedTo<float>(const StereoBuffer&);
template StereoBuffer roundedTo<double>(const StereoBuffer&);

int indexOfPeak(const std::vector<double>& samples)
{
    // Compares magnitudes, so a negative peak counts; ties keep the first index, and an empty
    // vector gives 0.
    const auto peak = std::max_element(samples.begin(), samples.end(),
                                       [](double a, double b) { return std::abs(a) < std::abs(b); });
    return static_cast<int>(peak - samples.begin());
}

template <typename Sample>
int firstUncleanSample(const std::vector<double>& samples)
{
    for (size_t n = 0; n < samples.size(); ++n)
    {
        const auto x = static_cast<Sample>(samples[n]);
        // The test runs after conversion to Sample: in float a value that overflows becomes
        // infinite and counts, while one that underflows to exactly zero counts as clean.
        if (!std::isfinite(x) || (x != 0 && std::abs(x) < std::numeric_limits<Sample>::min()))
            return static_cast<int>(n);
    }
    return -1;
}

template int firstUncleanSample<float>(const std::vector<double>&);
template int firstUncleanSample<double>(const std::vector<double>&);

std::vector<DamagedState> makeDamagedStates(const juce::MemoryBlock& validState)
{
    std::vector<DamagedState> states;

    // Well-framed XML with a valid parameter, rejected only by its root tag.
    juce::XmlElement foreign("AnotherPluginState");
    auto* param = foreign.createNewChildElement("PARAM");
    param->setAttribute("id", "InputGain");
    param->setAttribute("value", 12.0);
    juce::MemoryBlock foreignBlob;
    juce::AudioProcessor::copyXmlToBinary(foreign, foreignBlob);
    states.push_back({"foreign root tag", foreignBlob});

    // Only the frame header, whose length field claims far more text than follows; needs
    // validState of at least 8 bytes.
    states.push_back({"8 bytes", juce::MemoryBlock(validState.getData(), 8)});

    juce::MemoryBlock noMagic(validState);
    // Corrupts the first byte of the magic number and keeps the rest intact.
    static_cast<char*>(noMagic.getData())[0] = 'X';
    states.push_back({"no magic number", noMagic});

    // Two thirds of the bytes, e.g. 300 becomes 200, so the text and its terminator are cut off.
    states.push_back({"truncated", juce::MemoryBlock(validState.getData(), validState.getSize() * 2 / 3)});

    // A fixed seed makes the random blob the same on every run, and it is the size of the valid
    // state.
    std::mt19937 random(7);
    juce::MemoryBlock randomBytes(validState.getSize());
    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = static_cast<char>(random() & 0xff);
    states.push_back({"random bytes", randomBytes});

    // Well-framed XML whose parse would recurse once per level, and a state padded far beyond any
    // real one; both keep a valid value inside, so only their shape can reject them.
    std::string deep = "<MarvanePlexonBeta><PARAM id=\"InputGain\" value=\"12.0\"/>";
    for (int level = 0; level < 30000; ++level)
        deep += "<a>";
    for (int level = 0; level < 30000; ++level)
        deep += "</a>";
    states.push_back({"nested 30000 deep", framedState(deep + "</MarvanePlexonBeta>")});
    states.push_back({"1 MB", framedState("<MarvanePlexonBeta><PARAM id=\"InputGain\" value=\"12.0\"/>"
                                     + std::string(1 << 20, ' ') + "</MarvanePlexonBeta>")});
    return states;
}

juce::MemoryBlock framedState(const std::string& text)
{
    juce::MemoryBlock blob;
    // The length counts the text only, not the terminating zero appended below.
    const uint32_t magic = 0x21324356, length = static_cast<uint32_t>(text.size());
    blob.append(&magic, 4); // the test machines are little-endian, like the format
    blob.append(&length, 4);
    blob.append(text.data(), text.size());
    // Appends a single zero byte as the terminator.
    blob.append("", 1);
    return blob;
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(100) == name)
            return parameter;
    // Returns null after recording the failure; setParameter checks for it.
    ADD_FAILURE() << "no parameter named " << name;
    return nullptr;
}

void setParameter(juce::AudioProcessor& processor, const juce::String& name, float normalisedValue)
{
    if (auto* parameter = findParameter(processor, name))
        parameter->setValueNotifyingHost(normalisedValue);
}
} // namespace PluginTestSupport
