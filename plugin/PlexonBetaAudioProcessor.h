#pragma once

#include "Lockable.h"
#include "PlexonProcessor_v5.h"
#include "SampleVector.h"
#include "ValueLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// The audio processor a host talks to: a stereo mastering engine behind four host parameters.
// Host blocks of any size reach the engine in segments of at most maxBlockSize frames, in double
// precision; non-finite input samples enter it as silence. No exception leaves the host-facing
// calls: a failure is shown once in an asynchronous "Error" alert and the failed block is silent.
// Every preparation builds a fresh engine, so a host's reset repeats the output exactly.
// Latency: the engine's, reported at every prepare, every block and at once after a resolution
// change; the host's own bypass uses the engine's latency-compensated bypass.
// Threads: processBlock on the audio thread under the callback lock; prepareToPlay and
// releaseResources with processing stopped; state calls, editor and alerts on the message thread;
// parameterChanged on whichever thread changed the parameter (the engine is only changed while
// processing is suspended).
class PlexonBetaAudioProcessor : public juce::AudioProcessor,
                                 public QVLibrary::Lockable,
                                 public juce::AudioProcessorValueTreeState::Listener,
                                 private juce::AsyncUpdater
{
public:
    // Builds the engine at its provisional rate in the given resolution mode (0 low latency,
    // 1 high resolution); runs outside the audio thread, at construction and at every preparation.
    using EngineFactory = std::unique_ptr<PlexonProcessor_v5> (*)(int resolutionMode);

    static constexpr const char* pluginName = "Marvane Plexon";
    static constexpr const char* stateType = "MarvanePlexonBeta";
    static constexpr const char* programName = "Default";
    static constexpr int numEngineChannels = 2;

    // The engine of the shared set-up, as the offline renderer uses it.
    PlexonBetaAudioProcessor();
    explicit PlexonBetaAudioProcessor(EngineFactory createEngine);
    ~PlexonBetaAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // The per-user settings folder, ending in '/': $XDG_CONFIG_HOME (default ~/.config) on Linux,
    // then "Marvane Audio/Marvane Plexon/". Missing levels are created readable and writable by
    // the user only; failures to create are ignored.
    static std::string composeSettingsFolder();

    const juce::String getName() const override;

    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // The callback lock: holding it excludes processBlock.
    std::unique_ptr<QVLibrary::Lock> getLock() override;

    // Settings file of the editor: composeSettingsFolder() + "config.ini".
    const std::string configFilePath;
    juce::AudioProcessorValueTreeState parameters;

    // Written by the engine on the audio thread, read by the editor without a lock.
    QVLibrary::ValueLink<double> inputMeterLink{numEngineChannels}; // input peak level per channel, dB
    QVLibrary::ValueLink<double> activityLink{numEngineChannels};   // compressor activity, events/s
    std::atomic<int64_t> lastProcessTimeMs{0}; // wall clock at the end of the last block; 0 before
    std::atomic<int> lastBlockSize{0};         // frames of the last block; 0 before

protected:
    // Shows message in an asynchronous alert titled "Error" with one button; an empty message
    // shows nothing. Message thread.
    virtual void showErrorMessage(const juce::String& message, const juce::String& buttonText);

private:
    template <typename Sample>
    void processContained(juce::AudioBuffer<Sample>& buffer, bool hostBypassed);
    void processFloat(juce::AudioBuffer<float>& buffer);
    void processDouble(juce::AudioBuffer<double>& buffer);
    void syncParametersToChain(bool hostBypassed);
    void feedEngine(double** channels, int numFrames);
    void stampBlock(int numFrames) noexcept;
    // A new engine in low-latency mode with the display links registered.
    std::unique_ptr<PlexonProcessor_v5> buildEngine();
    void installEngine(std::unique_ptr<PlexonProcessor_v5> engine);

    // Hands an error text to the message thread without allocating; at most one alert is shown
    // between two preparations. Any thread.
    void postErrorMessage(const char* prefix, const char* what) noexcept;
    void handleAsyncUpdate() override;

    EngineFactory createEngine;
    std::unique_ptr<PlexonProcessor_v5> chain; // null when building the engine failed
    QVLibrary::Processor* processor = nullptr; // every call into the engine goes through it
    bool engineReady = false;                  // the last preparation succeeded
    int maxBlockSize = PlexonProcessor_v5::maxBlockSize; // frames per engine call
    std::array<double*, numEngineChannels> blockPointers{};
    std::array<SampleVector, numEngineChannels> channelBuffers;

    std::atomic<float>* inputGainValue = nullptr;        // dB
    std::atomic<float>* outputGainValue = nullptr;       // dB
    std::atomic<float>* enableProcessingValue = nullptr; // 0 or 1

    enum AlertState : int
    {
        alertIdle,
        alertWriting,
        alertPending,
        alertShown
    };
    std::atomic<int> alertState{alertIdle};
    std::array<char, 1024> alertText{}; // zero-terminated UTF-8, owned by whoever set alertState

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlexonBetaAudioProcessor)
};
