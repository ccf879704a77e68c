// The audio processor driven directly, for what a host cannot show: the exact state bytes, how
// host blocks reach the engine, which thread builds engines, error containment, allocations on
// the audio path and the settings folder.
#include "PlexonAudioProcessor.h"
#include "PluginTestSupport.h"

#include "AllocationGuard.h"
#include "MessageException.h"
#include "PlexonEngineSetup.h"
#include "PlexonSettingsFile.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using plexon::PlexonEngine;
using plexon::PlexonEngineSetup;

using namespace PluginTestSupport;

namespace
{
// Records the frame count of every call the shell makes into the engine (not the engine's own
// warm-up calls), all calls, whether the second channel arrived silent, and writes of the
// resolution.
class SpyEngine : public PlexonEngine
{
public:
    // Two channels; the two flags are passed as false, as the shell's own engines are not needed
    // here.
    SpyEngine() : PlexonEngine(2, false, false) {}

    void process(double** channels, int numFrames) override
    {
        ++allCalls;
        // depth counts process calls nested inside one another on this spy. Only a call made while
        // no other call is running counts as the shell's and lands in calls; every call counts in
        // allCalls.
        const bool fromShell = depth++ == 0;
        if (fromShell)
        {
            calls.push_back(numFrames);
            // Stays true only while every shell call has found the second channel all zeros, over
            // all frames of that call.
            secondChannelSilent = secondChannelSilent
                                  && std::all_of(channels[1], channels[1] + numFrames, [](double x) { return x == 0.0; });
        }
        // If the base engine throws, depth is restored before rethrowing, so the next call is
        // still taken as a call from the shell.
        try
        {
            PlexonEngine::process(channels, numFrames);
        }
        catch (...)
        {
            --depth;
            throw;
        }
        --depth;
    }

    void setParameter(int index, double value) override
    {
        // Counts writes of the resolution parameter. The test of resolution changes expects the
        // running engine to receive none, because a change must come as a newly built engine.
        if (index == PlexonEngine::RebuildParameter::resolution)
            ++resolutionWrites;
        PlexonEngine::setParameter(index, value);
    }

    std::vector<int> calls;
    int allCalls = 0;
    bool secondChannelSilent = true;
    int resolutionWrites = 0;

private:
    int depth = 0;
};

// The engines the factory built and the threads it ran on, newest last.
struct SpyRecord
{
    // Guards the record: the factory may run on the processor's worker thread while the test
    // thread reads the record.
    std::mutex mutex;
    std::vector<std::thread::id> factoryThreads;
    SpyEngine* lastSpy = nullptr;
} spies;

// The spy built most recently. The pointer stays owned by the processor and is usable only while
// the processor still holds that engine.
SpyEngine* latestSpy()
{
    const std::lock_guard lock(spies.mutex);
    return spies.lastSpy;
}

// Factory handed to the processor's constructor. It builds the spy at the provisional rate, sets
// the resolution mode and rebuilds. Then, under the mutex, it notes the calling thread and the new
// spy, so tests can tell whether an engine was built on the audio thread.
std::unique_ptr<PlexonEngine> createSpyEngine(int resolutionMode)
{
    auto engine = std::make_unique<SpyEngine>();
    engine->setSampleRate(PlexonEngineSetup::provisionalSampleRate);
    engine->initialize();
    engine->setResolutionMode(resolutionMode);
    engine->reinitialize();
    const std::lock_guard lock(spies.mutex);
    spies.factoryThreads.push_back(std::this_thread::get_id());
    spies.lastSpy = engine.get();
    return engine;
}

// Runs silent host blocks, as a host's audio thread keeps doing, until the reported latency is
// `latency`; false after 60 s. A resolution change is built on the processor's worker meanwhile.
bool processUntilLatency(juce::AudioProcessor& processor, int latency, int blockSize = 512)
{
    const StereoBuffer silent(blockSize);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Latency only changes while blocks run, so each pass runs one block; the 60 s deadline turns
    // a hang into a failure.
    while (processor.getLatencySamples() != latency)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        processInHostBlocks<float>(processor, silent, blockSize);
        // The short sleep gives the worker thread time to finish building.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A state blob holding the given value texts (nullptr: no PARAM element for that parameter).
juce::MemoryBlock stateWithValues(const char* inputGain, const char* outputGain, const char* enableProcessing,
                                  const char* enableHighResolution)
{
    // The root element is the tag the processor reads its state from; the ids have no spaces,
    // unlike the parameter names.
    juce::String xml = "<MarvanePlexonBeta>";
    const std::pair<const char*, const char*> values[] = {{"InputGain", inputGain},
                                                          {"OutputGain", outputGain},
                                                          {"EnableProcessing", enableProcessing},
                                                          {"EnableHighResolution", enableHighResolution}};
    for (const auto& [id, value] : values)
        if (value != nullptr)
            xml << "<PARAM id=\"" << id << "\" value=\"" << value << "\"/>";
    xml << "</MarvanePlexonBeta>";
    juce::MemoryBlock state;
    // copyXmlToBinary wraps the text as JUCE's binary state: the "VC2!" magic, a 4-byte
    // little-endian size, the text, then a terminating zero byte.
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xml), state);
    return state;
}

// A factory that always throws, for the path where no engine can be built.
std::unique_ptr<PlexonEngine> createFailingEngine(int)
{
    throw plexon::MessageException("engine could not be built");
}

// Keeps the alerts instead of opening windows.
class AlertRecordingProcessor : public PlexonAudioProcessor
{
public:
    using PlexonAudioProcessor::PlexonAudioProcessor;

    // Lets the queued alert reach the message thread (this one).
    std::vector<std::string> deliverAlerts()
    {
        // Runs the message loop for 20 ms, so an alert the processor posted asynchronously reaches
        // showErrorMessage on this thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        return alerts;
    }

    std::vector<std::string> alerts;

protected:
    // Records the message and button text instead of opening a window, in the form "message
    // [button]".
    void showErrorMessage(const juce::String& message, const juce::String& buttonText) override
    {
        alerts.push_back((message + " [" + buttonText + "]").toStdString());
    }
};

std::string stateText(const juce::MemoryBlock& state)
{
    // Skips the 8-byte header (magic and size) and drops the trailing zero byte. A 100-byte blob
    // gives the 91 characters from offset 8.
    return std::string(static_cast<const char*>(state.getData()) + 8, state.getSize() - 9);
}

uint32_t littleEndianWord(const juce::MemoryBlock& block, size_t offset)
{
    const auto* bytes = static_cast<const unsigned char*>(block.getData()) + offset;
    // The top byte is cast to uint32_t before shifting by 24, so a byte of 0x80 or more does not
    // overflow a signed int.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

float plainValue(juce::AudioProcessor& processor, const juce::String& name)
{
    // Converts the parameter's normalised value to its own range: the state test shows Input Gain
    // at 0.5625 reading as 3.0.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(findParameter(processor, name));
    return parameter->convertFrom0to1(parameter->getValue());
}

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* variableName, const std::string& value) : name(variableName)
    {
        // The old value is copied into a string, because the pointer getenv returns may not
        // survive the following setenv.
        if (const char* old = std::getenv(name))
            previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        // Puts the earlier value back, or removes the variable when it was not set before.
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

TEST(PlexonAudioProcessor, SavesItsStateInTheFrameworkXmlFormatByteForByte)
{
    PlexonAudioProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation(state);

    // There must be at least the 8-byte header plus the terminating zero.
    ASSERT_GT(state.getSize(), 9u);
    EXPECT_EQ(0, std::memcmp(state.getData(), "VC2!", 4));
    // The size field counts only the text: total size, minus the 8-byte header, minus the final
    // zero.
    EXPECT_EQ(littleEndianWord(state, 4), state.getSize() - 9);
    EXPECT_EQ(0, static_cast<const char*>(state.getData())[state.getSize() - 1]);
    // PARAM elements appear sorted by id. Values are in each parameter's own units: 0.0 dB gains,
    // and switches as 0.0 or 1.0.
    EXPECT_EQ(stateText(state), "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MarvanePlexonBeta>"
                                "<PARAM id=\"EnableHighResolution\" value=\"0.0\"/>"
                                "<PARAM id=\"EnableProcessing\" value=\"1.0\"/>"
                                "<PARAM id=\"InputGain\" value=\"0.0\"/>"
                                "<PARAM id=\"MatchLoudness\" value=\"0.0\"/>"
                                "<PARAM id=\"OutputGain\" value=\"0.0\"/>"
                                "</MarvanePlexonBeta>");

    // The values written are the parameters' current ones, unnormalised.
    setParameter(processor, "Input Gain", 0.5625f);
    // Normalised 0.0 and 1.0 on a switch are saved as 0.0 and 1.0.
    setParameter(processor, "Enable Processing", 0.0f);
    setParameter(processor, "Match Loudness", 1.0f);
    processor.getStateInformation(state);
    const auto text = stateText(state);
    EXPECT_NE(text.find("<PARAM id=\"InputGain\" value=\"3.0\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PARAM id=\"EnableProcessing\" value=\"0.0\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PARAM id=\"MatchLoudness\" value=\"1.0\"/>"), std::string::npos) << text;
    // The size field follows the longer text after the values change.
    EXPECT_EQ(littleEndianWord(state, 4), state.getSize() - 9);
}

TEST(PlexonAudioProcessor, RestoresSavedValuesAndGivesDefaultsForValuesOutOfRangeOrNotFinite)
{
    struct Case
    {
        const char* name;
        const char* inputGain;
        const char* enableProcessing;
        float expectedInputGain;
        float expectedEnableProcessing;
    };
    // Expected 0.0 and 1.0 are the defaults. Input Gain is first moved to 0.75 normalised, so a
    // default result shows the bad text was replaced by the default, not just skipped.
    const Case cases[] = {
        {"in range", "-7.25", "0.0", -7.25f, 0.0f},
        {"above the range", "30.0", "2.0", 0.0f, 1.0f},
        {"NaN", "nan", "NaN", 0.0f, 1.0f},
        {"infinite", "inf", "-inf", 0.0f, 1.0f},
        {"not a number", "12dB", "on", 0.0f, 1.0f},
        {"missing", nullptr, nullptr, 0.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PlexonAudioProcessor processor;
        setParameter(processor, "Input Gain", 0.75f);
        // Output Gain is valid in every case, so reading -1.5 shows that one bad field does not
        // throw out the rest of the state.
        const auto state = stateWithValues(c.inputGain, "-1.5", c.enableProcessing, "0.0");
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        EXPECT_EQ(plainValue(processor, "Input Gain"), c.expectedInputGain);
        EXPECT_EQ(plainValue(processor, "Output Gain"), -1.5f);
        EXPECT_EQ(plainValue(processor, "Enable Processing"), c.expectedEnableProcessing);
    }
}

TEST(PlexonAudioProcessor, SavesDefaultsForParametersAHostMadeNonFinite)
{
    PlexonAudioProcessor processor;
    // Normalised 0.46875 on Output Gain is -1.5 dB, as the saved text shows.
    setParameter(processor, "Output Gain", 0.46875f);
    // A host writing NaN straight into a parameter; the saved state must still hold finite values.
    setParameter(processor, "Input Gain", std::numeric_limits<float>::quiet_NaN());
    setParameter(processor, "Enable Processing", std::numeric_limits<float>::quiet_NaN());
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    const auto text = stateText(state);
    EXPECT_NE(text.find("<PARAM id=\"InputGain\" value=\"0.0\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PARAM id=\"EnableProcessing\" value=\"1.0\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PARAM id=\"OutputGain\" value=\"-1.5\"/>"), std::string::npos) << text;

    // The audio keeps running with the last good gain and the switch's default.
    processor.prepareToPlay(44100.0, 512);
    auto out = processInHostBlocks<float>(processor, makeProgram(4096, 44100.0, 8), 512);
    EXPECT_EQ(firstUncleanSample<float>(out[0]), -1);
    // A peak above 0.01 shows the audio still passes, rather than being muted.
    EXPECT_GT(std::abs(out[0][static_cast<size_t>(indexOfPeak(out[0]))]), 0.01);
}

TEST(PlexonAudioProcessor, IgnoresDamagedOrForeignStateWithoutAnAlert)
{
    AlertRecordingProcessor processor;
    setParameter(processor, "Input Gain", 0.5625f);
    setParameter(processor, "Output Gain", 0.46875f);
    setParameter(processor, "Match Loudness", 1.0f);
    juce::MemoryBlock valid;
    processor.getStateInformation(valid);

    // Each damaged blob is derived from the valid one. After each, every value must still be the
    // one set before, including Match Loudness switched on.
    for (const auto& damaged : makeDamagedStates(valid))
    {
        SCOPED_TRACE(damaged.name);
        processor.setStateInformation(damaged.data.getData(), static_cast<int>(damaged.data.getSize()));
        // inputGainDb and outputGainDb are the plain values of the normalised 0.5625 and 0.46875
        // set above.
        EXPECT_EQ(plainValue(processor, "Input Gain"), inputGainDb);
        EXPECT_EQ(plainValue(processor, "Output Gain"), outputGainDb);
        EXPECT_EQ(plainValue(processor, "Enable Processing"), 1.0f);
        EXPECT_EQ(plainValue(processor, "Enable High Resolution"), 0.0f);
        EXPECT_EQ(plainValue(processor, "Match Loudness"), 1.0f);
    }
    // A null pointer with size zero is ignored too. No alert is raised for it or for any damaged
    // blob.
    processor.setStateInformation(nullptr, 0);
    EXPECT_TRUE(processor.deliverAlerts().empty());
}

TEST(PlexonAudioProcessor, ResolutionChangesAreBuiltOffTheAudioThreadAndAdoptedWithTheirLatency)
{
    PlexonAudioProcessor processor(createSpyEngine);
    processor.prepareToPlay(48000.0, 512);
    auto* lowLatencyEngine = latestSpy();
    const int lowLatency = processor.getLatencySamples();
    // The number of builds so far, so that only the builds caused by the restore are checked
    // below.
    const auto buildsBefore = [] {
        const std::lock_guard lock(spies.mutex);
        return spies.factoryThreads.size();
    }();

    // Restoring a state that switches high resolution on, here on the thread that runs the
    // blocks, as a host that applies parameter changes in its process call does.
    PlexonAudioProcessor source;
    setParameter(source, "Enable High Resolution", 1.0f);
    juce::MemoryBlock state;
    source.getStateInformation(state);
    // Restored on the test thread, the same thread that then runs the blocks.
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(lowLatencyEngine->resolutionWrites, 0) << "the running engine is never rebuilt in place";

    // The spy engine has no tuning: the high-resolution latency is whatever its new engine has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Latency changes only once the audio path adopts the new engine, so blocks are run until it
    // does, for at most 60 s.
    while (processor.getLatencySamples() == lowLatency && std::chrono::steady_clock::now() < deadline)
        processInHostBlocks<float>(processor, StereoBuffer(512), 512);
    auto* highResolutionEngine = latestSpy();
    // A different object shows the change came as a new engine, not as a rebuild of the running
    // one.
    EXPECT_NE(highResolutionEngine, lowLatencyEngine);
    EXPECT_EQ(highResolutionEngine->getParameter(PlexonEngine::RebuildParameter::resolution), 1.0);
    EXPECT_EQ(processor.getLatencySamples(), highResolutionEngine->getLatency());
    EXPECT_GT(processor.getLatencySamples(), lowLatency);
    {
        const std::lock_guard lock(spies.mutex);
        ASSERT_GT(spies.factoryThreads.size(), buildsBefore);
        // Each build after the restore ran on a thread other than the one running the blocks.
        for (size_t i = buildsBefore; i < spies.factoryThreads.size(); ++i)
            EXPECT_NE(spies.factoryThreads[i], std::this_thread::get_id()) << "engine built on the audio thread";
    }
    // The new engine runs the blocks now.
    highResolutionEngine->calls.clear();
    // One 512-frame host block must reach the new engine as one call.
    processInHostBlocks<float>(processor, StereoBuffer(512), 512);
    EXPECT_EQ(highResolutionEngine->calls, std::vector<int>{512});

    // Switching back must return to the low-resolution latency through the same path.
    setParameter(processor, "Enable High Resolution", 0.0f);
    EXPECT_TRUE(processUntilLatency(processor, lowLatency));
}

TEST(PlexonAudioProcessor, FeedsHostBlocksOfAnySizeToTheEngineInFixedSegments)
{
    struct Case
    {
        int hostFrames;
        std::vector<int> engineCalls;
    };
    // Announced maximum 512: every block from 513 frames on is larger than the host promised.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {512, {512}},
        {1024, {1024}},
        {1025, {1024, 1}},
        {3000, {1024, 1024, 952}},
        {4096, {1024, 1024, 1024, 1024}},
        {8193, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1}},
    };

    AlertRecordingProcessor processor(createSpyEngine);
    processor.prepareToPlay(44100.0, 512);
    auto* spy = latestSpy();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hostFrames);
        for (const bool doublePrecision : {false, true})
        {
            SCOPED_TRACE(doublePrecision ? "double" : "float");
            spy->calls.clear();
            // lastBlockSize is reset to -1 and the latency to 0, so each case shows that
            // processBlock itself records the block size and re-reports the engine's latency.
            processor.lastBlockSize = -1;
            processor.setLatencySamples(0);
            juce::MidiBuffer midi;
            if (doublePrecision)
            {
                juce::AudioBuffer<double> buffer(2, c.hostFrames);
                processor.processBlock(buffer, midi);
            }
            else
            {
                juce::AudioBuffer<float> buffer(2, c.hostFrames);
                processor.processBlock(buffer, midi);
            }
            EXPECT_EQ(spy->calls, c.engineCalls);
            EXPECT_EQ(processor.lastBlockSize.load(), c.hostFrames);
            EXPECT_EQ(processor.getLatencySamples(), spy->getLatency());
        }
    }
    // Blocks beyond the announced maximum raise no alert.
    EXPECT_TRUE(processor.deliverAlerts().empty());
}

TEST(PlexonAudioProcessor, BlocksFarBeyondTheAnnouncedMaximumGiveTheRenderersOutput)
{
    constexpr double sampleRate = 44100.0;
    constexpr int announced = 512;
    // Exact in float too, so both precisions start from the renderer's input.
    const auto input = roundedTo<float>(makeProgram(static_cast<int>(sampleRate / 2), sampleRate, 9));
    const auto rendered =
        renderOffline(input, {.sampleRate = sampleRate, .inputGainDb = inputGainDb, .outputGainDb = outputGainDb});

    for (const int factor : {4, 8})
        for (const bool doublePrecision : {false, true})
        {
            SCOPED_TRACE(testing::Message() << factor << " x the announced block, "
                                            << (doublePrecision ? "double" : "float"));
            AlertRecordingProcessor processor;
            setParameter(processor, "Input Gain", 0.5625f);
            setParameter(processor, "Output Gain", 0.46875f);
            processor.prepareToPlay(sampleRate, announced);
            // Host blocks of 2048 and 4096 frames, 4 and 8 times the announced 512.
            auto out = doublePrecision ? processInHostBlocks<double>(processor, input, factor * announced)
                                       : processInHostBlocks<float>(processor, input, factor * announced);
            const int latency = processor.getLatencySamples();
            ASSERT_EQ(latency, engineLatency(sampleRate, false));
            for (int c = 0; c < 2; ++c)
            {
                // Dropping the first latency samples lines the output up with the renderer's,
                // which has no delay.
                const std::vector<double> aligned(out[c].begin() + latency, out[c].end());
                EXPECT_LE(largestDifference(aligned, rendered.data[static_cast<size_t>(c)]),
                          doublePrecision ? doubleTolerance : floatTolerance);
            }
            EXPECT_TRUE(processor.deliverAlerts().empty());
        }
}

TEST(PlexonAudioProcessor, PreparationRunsTheWarmUpSoTheFirstBlockIsAnOrdinaryOne)
{
    PlexonAudioProcessor processor(createSpyEngine);
    processor.prepareToPlay(44100.0, 64);
    auto* spy = latestSpy();
    // prepareToPlay already called process on the engine.
    EXPECT_GT(spy->allCalls, 0) << "the warm-up ran in the preparation";
    spy->allCalls = 0;
    processInHostBlocks<float>(processor, makeProgram(64, 44100.0, 10), 64);
    // After the warm-up, one 64-frame block costs exactly one engine call, with no hidden warm-up
    // left over.
    EXPECT_EQ(spy->allCalls, 1);
}

TEST(PlexonAudioProcessor, ReportsAProvisionalLatencyBeforeThePreparationAndTheExactOneAfter)
{
    PlexonAudioProcessor processor;
    // Before any preparation, the reported latency is the low-resolution one at 44100 Hz.
    EXPECT_EQ(processor.getLatencySamples(), engineLatency(44100.0, false));
    processor.prepareToPlay(96000.0, 512);
    EXPECT_EQ(processor.getLatencySamples(), engineLatency(96000.0, false));
}

TEST(PlexonAudioProcessor, OutsideTheSupportedRatesPassesTheAudioThroughWithOneAlert)
{
    // 4000 and 768000 Hz lie below and above the supported 8000 to 384000 Hz.
    for (const double sampleRate : {4000.0, 768000.0})
    {
        SCOPED_TRACE(sampleRate);
        AlertRecordingProcessor processor;
        const auto input = makeProgram(3000, 44100.0, 12);
        // Preparing twice at the unsupported rate must still yield only one alert.
        for (int preparation = 0; preparation < 2; ++preparation)
        {
            processor.prepareToPlay(sampleRate, 512);
            EXPECT_EQ(processor.getLatencySamples(), 0);
            // Pass-through is exact, with latency 0. The float host gets the input rounded to
            // float.
            EXPECT_EQ(processInHostBlocks<double>(processor, input, 700).data, input.data);
            EXPECT_EQ(processInHostBlocks<float>(processor, input, 700).data, roundedTo<float>(input).data);
        }
        const auto alerts = processor.deliverAlerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].find("outside the supported 8000 to 384000 Hz"), std::string::npos) << alerts[0];

        // A supported rate processes again.
        processor.prepareToPlay(48000.0, 512);
        EXPECT_EQ(processor.getLatencySamples(), engineLatency(48000.0, false));
        // Output that differs from the input shows processing resumed.
        EXPECT_NE(processInHostBlocks<float>(processor, input, 700).data, roundedTo<float>(input).data);
    }
}

TEST(PlexonAudioProcessor, ProcessingAllocatesNothingInAnyModeRateBlockSizeOrPrecision)
{
    // Both resolutions, rates with and without oversampling and the extremes, blocks from one
    // frame to far beyond the announced 512, both precisions, the host's bypass, and a gain
    // change and loudness matching switched on made before. Heap use from malloc, calloc, realloc and FFTW's allocator counts too.
    if (AllocationGuard::countsMalloc())
    {
        const AllocationGuard guard;
        auto* fromFftw = static_cast<volatile char*>(fftw_malloc(64));
        auto* fromMalloc = static_cast<volatile char*>(std::malloc(8));
        fromMalloc = static_cast<volatile char*>(std::realloc(const_cast<char*>(fromMalloc), 4096));
        auto* fromCalloc = static_cast<volatile char*>(std::calloc(4, 4));
        fromFftw[0] = 1;
        fromMalloc[0] = 1;
        fromCalloc[0] = 1;
        EXPECT_EQ(guard.getAllocationCount(), 4) << "the guard sees every allocator";
        fftw_free(const_cast<char*>(fromFftw));
        std::free(const_cast<char*>(fromMalloc));
        std::free(const_cast<char*>(fromCalloc));
    }

    const auto input = makeProgram(8192, 48000.0, 13);
    for (const bool highResolution : {false, true})
        for (const double sampleRate : {8000.0, 44100.0, 96000.0, 384000.0})
        {
            SCOPED_TRACE(testing::Message() << sampleRate << " Hz" << (highResolution ? ", high resolution" : ""));
            PlexonAudioProcessor processor;
            setParameter(processor, "Enable High Resolution", highResolution ? 1.0f : 0.0f);
            processor.prepareToPlay(sampleRate, 512);
            // Host buffers of every size, made before the guard opens.
            std::vector<juce::AudioBuffer<float>> floats;
            std::vector<juce::AudioBuffer<double>> doubles;
            // 8192 frames is 16 times the announced 512.
            for (const int frames : {1, 64, 512, 1000, 3000, 8192})
            {
                floats.emplace_back(2, frames);
                doubles.emplace_back(2, frames);
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < frames; ++n)
                    {
                        const double x = input.data[static_cast<size_t>(c)][static_cast<size_t>(n)];
                        floats.back().setSample(c, n, static_cast<float>(x));
                        doubles.back().setSample(c, n, x);
                    }
            }
            juce::MidiBuffer midi;

            // Set before the guard opens, so the blocks inside it are the first to apply these
            // changes.
            setParameter(processor, "Output Gain", 0.25f);
            setParameter(processor, "Match Loudness", 1.0f);
            long allocations = 0;
            {
                const AllocationGuard guard;
                for (size_t i = 0; i < floats.size(); ++i)
                {
                    processor.processBlock(floats[i], midi);
                    processor.processBlock(doubles[i], midi);
                    // The host's bypass path must allocate nothing either, in both precisions.
                    processor.processBlockBypassed(floats[i], midi);
                    processor.processBlockBypassed(doubles[i], midi);
                }
                allocations = guard.getAllocationCount();
            }
            EXPECT_EQ(allocations, 0);
        }
}

TEST(PlexonAudioProcessor, MonoHostBufferFeedsSilenceToTheSecondEngineChannel)
{
    constexpr int frames = 2000;
    const auto program = makeProgram(frames, 44100.0, 2);

    for (const bool doublePrecision : {false, true})
    {
        SCOPED_TRACE(doublePrecision ? "double" : "float");
        // Reference: a stereo host buffer whose right channel is silent.
        StereoBuffer leftOnly = program;
        std::fill(leftOnly[1].begin(), leftOnly[1].end(), 0.0);

        PlexonAudioProcessor reference(createSpyEngine);
        reference.prepareToPlay(44100.0, 512);
        PlexonAudioProcessor mono(createSpyEngine);
        mono.prepareToPlay(44100.0, 512);
        // Taken after mono's preparation, so this is mono's engine.
        auto* spy = latestSpy();
        const auto referenceOut = doublePrecision ? processInHostBlocks<double>(reference, leftOnly, 500)
                                                  : processInHostBlocks<float>(reference, leftOnly, 500);

        juce::MidiBuffer midi;
        std::vector<double> monoOut;
        // Four host blocks of 500 frames, each with one channel.
        for (int start = 0; start < frames; start += 500)
        {
            if (doublePrecision)
            {
                juce::AudioBuffer<double> buffer(1, 500);
                for (int n = 0; n < 500; ++n)
                    buffer.setSample(0, n, program.data[0][static_cast<size_t>(start + n)]);
                mono.processBlock(buffer, midi);
                for (int n = 0; n < 500; ++n)
                    monoOut.push_back(buffer.getSample(0, n));
            }
            else
            {
                juce::AudioBuffer<float> buffer(1, 500);
                for (int n = 0; n < 500; ++n)
                    buffer.setSample(0, n, static_cast<float>(program.data[0][static_cast<size_t>(start + n)]));
                mono.processBlock(buffer, midi);
                for (int n = 0; n < 500; ++n)
                    monoOut.push_back(buffer.getSample(0, n));
            }
        }
        EXPECT_TRUE(spy->secondChannelSilent);
        // The mono left output must equal the reference's left output exactly.
        EXPECT_EQ(monoOut, referenceOut.data[0]);
    }
}

TEST(PlexonAudioProcessor, NonFiniteInputSamplesEnterTheEngineAsSilence)
{
    constexpr int frames = 3000;
    const auto clean = makeProgram(frames, 48000.0, 3);
    auto poisoned = clean;
    auto zeroed = clean;
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        int channel;
        int frame;
        double value;
    } bad[] = {{0, 10, std::numeric_limits<double>::quiet_NaN()}, {1, 1500, inf}, {0, 2999, -inf}, {1, 0, inf}};
    for (const auto& b : bad)
    {
        poisoned[b.channel][static_cast<size_t>(b.frame)] = b.value;
        zeroed[b.channel][static_cast<size_t>(b.frame)] = 0.0;
    }

    for (const bool doublePrecision : {false, true})
    {
        SCOPED_TRACE(doublePrecision ? "double" : "float");
        PlexonAudioProcessor withPoison, withSilence;
        withPoison.prepareToPlay(48000.0, 1000);
        withSilence.prepareToPlay(48000.0, 1000);
        const auto run = [&](PlexonAudioProcessor& p, const StereoBuffer& in) {
            return doublePrecision ? processInHostBlocks<double>(p, in, 1000) : processInHostBlocks<float>(p, in, 1000);
        };
        auto out = run(withPoison, poisoned);
        // The outputs must be exactly equal: each non-finite sample goes in as 0.
        EXPECT_EQ(out.data, run(withSilence, zeroed).data);
        // And the session goes on unharmed.
        auto later = run(withPoison, clean);
        EXPECT_EQ(later.data, run(withSilence, clean).data);
        EXPECT_EQ(firstUncleanSample<double>(later[0]), -1);
    }
}

// One absurd but finite sample (a float host buffer holds 1e30) costs only the engine's normal
// recovery, without a new preparation: the output stays finite, and from 3 s on it is the clean
// output within -40 dB.
TEST(PlexonAudioProcessor, OneAbsurdSampleCostsOnlyTheNormalRecovery)
{
    constexpr double sampleRate = 44100.0;
    const auto clean = makeProgram(static_cast<int>(4 * sampleRate), sampleRate, 8);
    auto spiked = clean;
    // The spike is at index 44100, one second in.
    spiked[0][static_cast<size_t>(sampleRate)] = 1e30;

    PlexonAudioProcessor withSpike, withoutSpike;
    withSpike.prepareToPlay(sampleRate, 512);
    withoutSpike.prepareToPlay(sampleRate, 512);
    auto out = processInHostBlocks<float>(withSpike, spiked, 512);
    auto reference = processInHostBlocks<float>(withoutSpike, clean, 512);

    // Comparison starts at frame 132300, three seconds in.
    const auto settled = static_cast<size_t>(3 * sampleRate);
    double residual = 0.0;
    double signal = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(firstUncleanSample<float>(out[c]), -1);
        for (size_t n = settled; n < reference[c].size(); ++n)
        {
            residual += (out[c][n] - reference[c][n]) * (out[c][n] - reference[c][n]);
            signal += reference[c][n] * reference[c][n];
        }
    }
    ASSERT_GT(signal, 0.0);
    // The residual-to-signal ratio in dB; a ratio of 1e-4 is exactly -40 dB. The 1e-300 floor
    // keeps log10 finite when the outputs are identical.
    EXPECT_LE(10.0 * std::log10(std::max(residual, 1e-300) / signal), -40.0);
}

TEST(PlexonAudioProcessor, AnEngineThatCannotBeBuiltLeavesASilentPluginThatSaysWhy)
{
    AlertRecordingProcessor processor(createFailingEngine);
    processor.prepareToPlay(44100.0, 512);
    auto out = processInHostBlocks<float>(processor, makeProgram(1000, 44100.0, 5), 512);
    // Without an engine the output is all zeros.
    EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](double x) { return x == 0.0; }));
    const auto alerts = processor.deliverAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    // The alert text is "Exception on init: " plus the thrown message, with the button text.
    EXPECT_EQ(alerts[0], "Exception on init: engine could not be built [OK]");
}

TEST(PlexonAudioProcessor, HostBypassIsTheInputDelayedByTheReportedLatency)
{
    PlexonAudioProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    const int latency = processor.getLatencySamples();
    ASSERT_GT(latency, 0);
    const auto input = makeProgram(4000, 44100.0, 6);

    juce::AudioBuffer<float> buffer(2, 500);
    juce::MidiBuffer midi;
    StereoBuffer out(4000);
    // Eight bypassed blocks of 500 frames.
    for (int start = 0; start < 4000; start += 500)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 500; ++n)
                buffer.setSample(c, n, static_cast<float>(input.data[static_cast<size_t>(c)][static_cast<size_t>(start + n)]));
        processor.processBlockBypassed(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 500; ++n)
                out[c][static_cast<size_t>(start + n)] = buffer.getSample(c, n);
    }
    // From frame latency on, each output frame n is input frame n - latency, rounded through
    // float. The first latency frames are not checked.
    for (int c = 0; c < 2; ++c)
        for (int n = latency; n < 4000; ++n)
            ASSERT_EQ(out[c][static_cast<size_t>(n)],
                      static_cast<double>(static_cast<float>(input.data[static_cast<size_t>(c)][static_cast<size_t>(n - latency)])))
                << "channel " << c << " frame " << n;
}

TEST(PlexonAudioProcessor, PreparationChoosesTheOversamplingByRate)
{
    const struct
    {
        double sampleRate;
        double oversampling;
    } cases[] = {{44100.0, 4.0}, {48000.0, 4.0}, {88199.0, 4.0}, {88200.0, 0.0}, {192000.0, 0.0}};

    PlexonAudioProcessor processor(createSpyEngine);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        processor.prepareToPlay(c.sampleRate, 512);
        EXPECT_EQ(latestSpy()->getParameter(PlexonEngine::RebuildParameter::oversampling), c.oversampling);
        // The reported latency must follow the new engine after each preparation.
        EXPECT_EQ(processor.getLatencySamples(), latestSpy()->getLatency());
    }
}

TEST(PlexonAudioProcessor, SettingsFolderIsCreatedForTheUserOnlyAndOnlyWhenWritten)
{
    namespace fs = std::filesystem;
    // The process id keeps this run's folder apart from other runs.
    const fs::path root = fs::temp_directory_path() / ("plexon-settings-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");

    // Checks that each of the three folder levels has mode 0700, giving access to the owner only.
    const auto expectPrivateLevels = [](const fs::path& base) {
        for (const auto& level : {base, base / "Marvane Audio", base / "Marvane Audio" / "Marvane Plexon"})
        {
            struct stat info{};
            ASSERT_EQ(::stat(level.c_str(), &info), 0) << level;
            EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
        }
    };

    {
        const ScopedEnvironment config("XDG_CONFIG_HOME", (root / "config").string());
        // The folder path is composed with a trailing slash.
        EXPECT_EQ(PlexonSettingsFile::composeSettingsFolder(),
                  (root / "config" / "Marvane Audio" / "Marvane Plexon").string() + "/");
        // A host scanning plug-ins creates, prepares and saves instances: nothing appears.
        PlexonAudioProcessor processor;
        processor.prepareToPlay(44100.0, 512);
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        // Creating, preparing and saving an instance must not create any folder.
        EXPECT_FALSE(fs::exists(root / "config"));

        EXPECT_EQ(PlexonSettingsFile::defaultPath(),
                  (root / "config" / "Marvane Audio" / "Marvane Plexon" / "config.ini").string());
        // The first write creates every level.
        EXPECT_TRUE(PlexonSettingsFile(PlexonSettingsFile::defaultPath()).writeInteger(PlexonSettingsFile::zoomLevelKey, 0));
        expectPrivateLevels(root / "config");
    }
    {
        // A relative XDG_CONFIG_HOME is ignored: ~/.config.
        const ScopedEnvironment home("HOME", (root / "home").string());
        // Under the XDG Base Directory rules a relative XDG_CONFIG_HOME is ignored, so the path
        // falls back to HOME/.config.
        const ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(PlexonSettingsFile::composeSettingsFolder(),
                  (root / "home" / ".config" / "Marvane Audio" / "Marvane Plexon").string() + "/");
    }
    fs::remove_all(root);
}

TEST(PlexonAudioProcessor, LockExcludesTheAudioCallback)
{
    PlexonAudioProcessor processor;
    // The lock is tried from a new thread because juce::CriticalSection is re-entrant: the thread
    // holding it would always get it again.
    const auto tryCallbackLockFromAnotherThread = [&] {
        bool entered = false;
        std::thread audio([&] {
            entered = processor.getCallbackLock().tryEnter();
            if (entered)
                processor.getCallbackLock().exit();
        });
        audio.join();
        return entered;
    };

    // The handle holds the callback lock for as long as it exists; reset releases it.
    auto lock = processor.getLock();
    EXPECT_FALSE(tryCallbackLockFromAnotherThread());
    lock.reset();
    EXPECT_TRUE(tryCallbackLockFromAnotherThread());
}
