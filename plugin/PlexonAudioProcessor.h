#pragma once

#include "BlockSegmenter.h"
#include "ErrorMailbox.h"
#include "Lockable.h"
#include "PlexonEngine.h"
#include "SampleVector.h"
#include "ValueLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

// The audio processor a host talks to: a stereo mastering engine behind five host parameters.
// Host blocks of any size, in either precision, reach the engine through a BlockSegmenter, in
// fixed segments of at most maxBlockSize frames in double precision, so a block far larger than
// announced is processed normally; non-finite input samples enter it as silence. At a host rate
// outside the engine's supported range the audio passes through unprocessed with latency 0.
// No exception leaves the host-facing calls: a failure is logged and shown once in the editor
// (never in a window of its own, which some hosts' displays do not survive); the failed block is
// silent.
// Every preparation builds a fresh engine and runs its warm-up, so a host's reset repeats the
// output exactly and the first block costs what any block costs. A resolution change builds the
// new engine on a worker thread while audio keeps flowing through the current one; the audio
// thread adopts the finished engine, its buffers and its latency as one bundle without waiting,
// and the worker frees the old one.
// Latency: a provisional value (low latency at 44.1 kHz) from construction, the engine's after
// every preparation, reported with every block; the host's own bypass uses the engine's
// latency-compensated bypass.
// Threads: processBlock on the audio thread (it only try-locks the callback lock and outputs
// silence when a preparation holds it); prepareToPlay and releaseResources outside the audio
// thread; state calls, editor and alerts on the message thread; parameterChanged on any thread.
class PlexonAudioProcessor : public juce::AudioProcessor,
                                 public plexon::Lockable,
                                 public juce::AudioProcessorValueTreeState::Listener
{
public:
    // Builds the engine at its provisional rate in the given resolution mode (0 low latency,
    // 1 high resolution); runs outside the audio thread, at construction and at every preparation.
    using EngineFactory = std::unique_ptr<plexon::PlexonEngine> (*)(int resolutionMode);

    static constexpr const char* pluginName = "Marvane Plexon";
    static constexpr const char* stateType = "MarvanePlexonBeta";
    static constexpr const char* programName = "Default";
    static constexpr int numEngineChannels = 2;
    // Stored states are a few hundred bytes: anything much larger is damaged or foreign and is
    // ignored unread.
    static constexpr int maxStateBytes = 16 * 1024;
    // The rate of the provisional latency reported before the first preparation.
    static constexpr double provisionalLatencySampleRate = 44100.0;

    // The engine of the shared set-up, as the offline renderer uses it.
    PlexonAudioProcessor();
    explicit PlexonAudioProcessor(EngineFactory createEngine);
    ~PlexonAudioProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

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
    std::unique_ptr<plexon::Lock> getLock() override;

    juce::AudioProcessorValueTreeState parameters;

    // Written by the engine on the audio thread, read by the editor without a lock.
    plexon::ValueLink<double> inputMeterLink{numEngineChannels}; // input peak level per channel, dB
    plexon::ValueLink<double> activityLink{numEngineChannels};   // compressor activity, events/s
    std::atomic<int64_t> lastProcessTimeMs{0}; // wall clock at the end of the last block; 0 before
    std::atomic<int> lastBlockSize{0};         // frames of the last block; 0 before
    // The engine's smoothed loudness difference, processed minus dry (LU), after the last block;
    // it holds while loudness matching is off or the programme is silent.
    std::atomic<double> loudnessDifference{0.0};

    // The error message no editor has shown yet, taken (and cleared) by an editor that opens.
    // Message thread.
    juce::String takeUnshownErrorMessage();

protected:
    // Logs message and hands it to the open editor, or keeps it for the next editor that opens;
    // an empty message does nothing. Message thread.
    virtual void showErrorMessage(const juce::String& message, const juce::String& buttonText);

private:
    // An engine with everything the audio thread needs beside it, exchanged as a whole.
    struct EngineBundle
    {
        std::unique_ptr<plexon::PlexonEngine> engine; // null: the audio passes through unprocessed
        plexon::BlockSegmenter segmenter{numEngineChannels, plexon::PlexonEngine::maxBlockSize};
        int latency = 0;        // samples
        int resolutionMode = 0; // 0 low latency, 1 high resolution
    };

    template <typename Sample>
    void processContained(juce::AudioBuffer<Sample>& buffer, bool hostBypassed);
    template <typename Sample>
    void processSegments(juce::AudioBuffer<Sample>& buffer, EngineBundle& bundle);
    void syncParametersToChain(plexon::PlexonEngine& engine, bool hostBypassed);
    void stampBlock(int numFrames) noexcept;
    // Writes to the log why a stored state was refused. Not shown in the editor: nothing changed,
    // and a host may offer data that was never this plug-in's.
    void logRefusedState(const std::string& reason);
    // A new engine in low-latency mode with the display links registered.
    std::unique_ptr<plexon::PlexonEngine> buildEngine();
    // A prepared engine at sampleRate in resolutionMode with the current parameters, warmed up.
    std::unique_ptr<EngineBundle> buildBundle(double sampleRate, int resolutionMode);
    // Audio thread: takes a finished engine from the worker if the hand-over is free right now.
    void adoptPendingBundle() noexcept;
    void runWorker();
    void startWorker();
    void stopWorker();

    // Error texts from any thread on their way to showErrorMessage; one between two preparations.
    ErrorMailbox errors;
    EngineFactory createEngine;
    std::unique_ptr<EngineBundle> active; // the audio thread's; replaced under the callback lock

    // Hand-over between the worker and the audio thread. The audio thread only try-locks it.
    std::mutex exchangeMutex;
    std::unique_ptr<EngineBundle> pending; // built, not yet adopted
    std::unique_ptr<EngineBundle> retired; // adopted over, to be freed by the worker
    std::atomic<bool> pendingReady{false};
    double preparedSampleRate = 0.0; // 0 before the first supported preparation
    // The last loudness difference an engine measured (LU); NaN before any. An engine that
    // replaces another, or matching switched back on, goes on from it. Audio thread and worker.
    std::atomic<double> matchedLoudnessDifference{std::numeric_limits<double>::quiet_NaN()};
    uint64_t preparation = 0;        // counts preparations; a build for an older one is dropped
    int bundleResolution = 0;        // of the newest bundle installed or pending

    std::atomic<int> requestedResolution{0}; // 0 or 1, from the parameter
    std::atomic<bool> workerStopping{false};
    std::counting_semaphore<> workerWakeUp{0};
    std::thread worker; // started at the first preparation

    std::atomic<float>* inputGainValue = nullptr;        // dB
    std::atomic<float>* outputGainValue = nullptr;       // dB
    std::atomic<float>* enableProcessingValue = nullptr; // 0 or 1
    std::atomic<float>* matchLoudnessValue = nullptr;    // 0 or 1

    double unsupportedRateAlerted = 0.0; // the last unsupported rate an alert was posted for
    juce::String unshownErrorMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlexonAudioProcessor)
};
