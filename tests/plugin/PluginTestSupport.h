#pragma once

#include "TestSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

// Helpers shared by the plug-in tests: the offline renderer as the reference, a host-style block loop for any AudioProcessor, and
// damaged state blobs.
namespace PluginTestSupport
{
// Host parameter values whose normalised and plain values are exact in float, so the plug-in and
// the reference engine see the same numbers.
constexpr float inputGainDb = 3.0f;       // normalised 0.5625
constexpr float outputGainDb = -1.5f;     // normalised 0.46875

struct EngineSettings
{
    double sampleRate = 48000.0;
    bool highResolution = false;
    double inputGainDb = 0.0;
    double outputGainDb = 0.0;
    bool processingEnabled = true;
};

// Latency of the mastering engine as the offline renderer builds it, in samples.
int engineLatency(double sampleRate, bool highResolution);

// The offline renderer's output for input: the same engine set-up as the plug-in's, with the
// latency removed (output frame n belongs to input frame n).
StereoBuffer renderOffline(const StereoBuffer& input, const EngineSettings& settings);

// Program-like stereo material: different tones and noise left and right, peaks around -6 dBFS.
StereoBuffer makeProgram(int frames, double sampleRate, unsigned seed);

// The first `seconds` of a stereo clip of the test music (PLEXON_AUDIO_DIR), and its rate (Hz).
// Fails the test and returns no frames when the file cannot be read.
StereoBuffer readMusicClip(const std::string& name, double seconds, double& sampleRate);

// BS.1770 short-term loudness (LUFS, libebur128) of the 3 s of audio that end at frame `end`.
double shortTermLoudness(const StereoBuffer& audio, double sampleRate, int end);

// Runs input through processor in host blocks of blockSize frames (the last one shorter), in the
// precision of Sample; the processor must be prepared. Channels beyond the input's get silence.
template <typename Sample>
StereoBuffer processInHostBlocks(juce::AudioProcessor& processor, const StereoBuffer& input, int blockSize);

// Largest difference from the offline renderer's output: the plug-in's input and output pass
// through the host's sample type. Float: the output is the engine's double rounded to float (half
// an ulp, 3e-8 at full scale) plus FFT rounding differences from other segment boundaries (1e-13).
// Double: only the FFT rounding differences.
constexpr double floatTolerance = 1e-7;
constexpr double doubleTolerance = 1e-11;

// Largest absolute difference over the samples both hold.
double largestDifference(const std::vector<double>& a, const std::vector<double>& b);

// input with every sample rounded to Sample, as a host buffer of that type holds it.
template <typename Sample>
StereoBuffer roundedTo(const StereoBuffer& input);

// Index of the largest magnitude sample.
int indexOfPeak(const std::vector<double>& samples);

// First index whose sample is NaN, infinite or (in the precision of Sample) denormal; -1 if none.
template <typename Sample>
int firstUncleanSample(const std::vector<double>& samples);

// The state blobs a restore must ignore, each named, built from a valid saved state of the
// plug-in: a foreign root tag, 8 bytes, no magic number, a truncated blob, random bytes, XML
// nested 30000 deep and a blob of 1 MB.
struct DamagedState
{
    std::string name;
    juce::MemoryBlock data;
};
std::vector<DamagedState> makeDamagedStates(const juce::MemoryBlock& validState);

// text in the framework's binary frame for XML states, as AudioProcessor::copyXmlToBinary frames
// it: magic number, length, the text, a terminating zero.
juce::MemoryBlock framedState(const std::string& text);

// Finds a parameter by its display name; fails the test when missing.
juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name);

// Sets a parameter the way a host does (normalised value, listeners notified).
void setParameter(juce::AudioProcessor& processor, const juce::String& name, float normalisedValue);
} // namespace PluginTestSupport
