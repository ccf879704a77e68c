// The audio processor driven directly, for what a host cannot show: the exact state bytes, how
// host blocks reach the engine, error containment and the settings folder.
#include "PlexonBetaAudioProcessor.h"
#include "PluginTestSupport.h"

#include "MessageException.h"
#include "PlexonEngineSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace PluginTestSupport;

namespace
{
// Records the frame count of every call the shell makes into the engine (not the engine's own
// warm-up calls), whether the second channel arrived silent, and writes of the resolution.
class SpyEngine : public PlexonProcessor_v5
{
public:
    SpyEngine() : PlexonProcessor_v5(2, false, false) {}

    // Only the outermost call counts as the shell's. `depth++ == 0` is true only when no other
    // `process` is running on this spy. Any call the base engine makes back through the virtual
    // `process` finds depth at 1 or more and is left out of `calls`.
    void process(double** channels, int numFrames) override
    {
        const bool fromShell = depth++ == 0;
        if (fromShell)
        {
            calls.push_back(numFrames);
            // The flag is sticky: one shell call with a nonzero sample in channel 1 turns it false
            // for the rest of this spy's life. A test must therefore read it after all its blocks,
            // and reading channels[1] assumes the engine always gets two channels.
            secondChannelSilent = secondChannelSilent
                                  && std::all_of(channels[1], channels[1] + numFrames, [](double x) { return x == 0.0; });
        }
        // Restoring depth on the throwing path matters. Without it, one exception from the engine
        // would leave depth above zero, and every later shell call would look nested and go
        // unrecorded.
        try
        {
            PlexonProcessor_v5::process(channels, numFrames);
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
        // Every write to index 2 is counted, including repeats of the value already set. This is
        // what lets the resolution test prove the shell itself drops duplicate writes.
        if (index == 2)
            ++resolutionWrites;
        PlexonProcessor_v5::setParameter(index, value);
    }

    std::vector<int> calls;
    bool secondChannelSilent = true;
    int resolutionWrites = 0;

private:
    int depth = 0;
};

// Holds the spy built most recently. The processor that received the unique_ptr owns it, so the
// pointer is valid only while that processor keeps the engine. With two processors, tests read it
// after the second one is prepared, so it refers to that one.
SpyEngine* lastSpy = nullptr;

// Sets the provisional rate before `initialize`, then applies the requested resolution mode and
// calls `reinitialize`. This gives the shell an engine already built for the mode it asked for.
std::unique_ptr<PlexonProcessor_v5> createSpyEngine(int resolutionMode)
{
    auto engine = std::make_unique<SpyEngine>();
    engine->setSampleRate(PlexonEngineSetup::provisionalSampleRate);
    engine->initialize();
    engine->setResolutionMode(resolutionMode);
    engine->reinitialize();
    lastSpy = engine.get();
    return engine;
}

// Throws on every call, so the processor never gets an engine. The test below checks that this
// becomes one "Exception on init" alert and a silent output.
std::unique_ptr<PlexonProcessor_v5> createFailingEngine(int)
{
    throw QVLibrary::MessageException("engine could not be built");
}

// Keeps the alerts instead of opening windows.
class AlertRecordingProcessor : public PlexonBetaAudioProcessor
{
public:
    using PlexonBetaAudioProcessor::PlexonBetaAudioProcessor;

    // Lets the queued alert reach the message thread (this one).
    std::vector<std::string> deliverAlerts()
    {
        // Runs this thread's message loop for up to 20 ms so alerts posted from processing calls
        // get delivered. The vector is never cleared, so each call returns every alert since
        // construction; that is why a later test expects a total of two.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        return alerts;
    }

    std::vector<std::string> alerts;

protected:
    void showErrorMessage(const juce::String& message, const juce::String& buttonText) override
    {
        // Joining the message and the button text as "message [button]" lets a test compare one
        // string, such as the "... [OK]" expectations below.
        alerts.push_back((message + " [" + buttonText + "]").toStdString());
    }
};

std::string stateText(const juce::MemoryBlock& state)
{
    // Skips the 8-byte header (4 magic bytes and a 4-byte length) and the trailing NUL. For
    // example, a 100-byte block yields the 91 characters starting at offset 8. A block smaller
    // than 9 bytes would underflow the length, so callers check the size first.
    return std::string(static_cast<const char*>(state.getData()) + 8, state.getSize() - 9);
}

uint32_t littleEndianWord(const juce::MemoryBlock& block, size_t offset)
{
    const auto* bytes = static_cast<const unsigned char*>(block.getData()) + offset;
    // The top byte is widened to uint32_t before the shift by 24. An unsigned char promotes to
    // int, and shifting a value of 0x80 or more left by 24 would overflow a signed int. The three
    // lower bytes fit in an int without this.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

float plainValue(juce::AudioProcessor& processor, const juce::String& name)
{
    // Assumes the name exists and names a ranged parameter, since the cast result is used
    // unchecked. The normalised value is mapped back to plain units; the save test below shows
    // Input Gain set to 0.5625 reads back as 3.0.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(findParameter(processor, name));
    return parameter->convertFrom0to1(parameter->getValue());
}

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* variableName, const std::string& value) : name(variableName)
    {
        // The old value is copied into a std::string at once. The pointer from getenv may be
        // invalidated by the setenv that follows.
        if (const char* old = std::getenv(name))
            previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Puts back the saved value, or removes the variable if it did not exist before. Nested scopes
    // therefore unwind correctly when destroyed in reverse order.
    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv(name, previous->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object. Every caller here passes a
    // string literal.
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

// The block is laid out as the magic "VC2!", a little-endian length, the text, and a NUL. The
// length excludes both the 8 header bytes and the NUL, which is why it equals size - 9. Parameters
// appear sorted by id, with a single space after the XML declaration and no newlines.
TEST(PlexonBetaAudioProcessor, SavesItsStateInTheFrameworkXmlFormatByteForByte)
{
    PlexonBetaAudioProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation(state);

    ASSERT_GT(state.getSize(), 9u);
    EXPECT_EQ(0, std::memcmp(state.getData(), "VC2!", 4));
    EXPECT_EQ(littleEndianWord(state, 4), state.getSize() - 9);
    EXPECT_EQ(0, static_cast<const char*>(state.getData())[state.getSize() - 1]);
    EXPECT_EQ(stateText(state), "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MarvanePlexonBeta>"
                                "<PARAM id=\"EnableHighResolution\" value=\"0.0\"/>"
                                "<PARAM id=\"EnableProcessing\" value=\"1.0\"/>"
                                "<PARAM id=\"InputGain\" value=\"0.0\"/>"
                                "<PARAM id=\"OutputGain\" value=\"0.0\"/>"
                                "</MarvanePlexonBeta>");

    // The values written are the parameters' current ones, unnormalised.
    setParameter(processor, "Input Gain", 0.5625f);
    // Setting a 0.0 value too shows that a value equal to the range minimum is still written as
    // its own PARAM entry. The length word is checked again after the text changes.
    setParameter(processor, "Enable Processing", 0.0f);
    processor.getStateInformation(state);
    const auto text = stateText(state);
    EXPECT_NE(text.find("<PARAM id=\"InputGain\" value=\"3.0\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<PARAM id=\"EnableProcessing\" value=\"0.0\"/>"), std::string::npos) << text;
    EXPECT_EQ(littleEndianWord(state, 4), state.getSize() - 9);
}

TEST(PlexonBetaAudioProcessor, RestoresSavedValuesAndClampsGainsToTheirRange)
{
    // Builds the blob with the framework's own `copyXmlToBinary`, so its header matches a saved
    // state. It leaves out EnableHighResolution and lists the ids in an order different from the
    // saved one.
    const auto blob = [](const char* inputGain, const char* outputGain) {
        juce::MemoryBlock state;
        const auto xml = juce::parseXML(juce::String("<MarvanePlexonBeta><PARAM id=\"InputGain\" value=\"") + inputGain
                                        + "\"/><PARAM id=\"OutputGain\" value=\"" + outputGain
                                        + "\"/><PARAM id=\"EnableProcessing\" value=\"0.0\"/></MarvanePlexonBeta>");
        juce::AudioProcessor::copyXmlToBinary(*xml, state);
        return state;
    };

    PlexonBetaAudioProcessor processor;
    // An input gain of 30.0 lies above the range and must come back as its 24.0 top. -7.25 lies
    // inside the range and must come back exactly, with no rounding to a step.
    const auto state = blob("30.0", "-7.25");
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(plainValue(processor, "Input Gain"), 24.0f);
    EXPECT_EQ(plainValue(processor, "Output Gain"), -7.25f);
    EXPECT_EQ(plainValue(processor, "Enable Processing"), 0.0f);
}

// Every damaged variant must leave the values set just before saving untouched, so a damaged state
// is never partly applied. A null pointer with size zero must not change anything either, and none
// of these may raise an alert.
TEST(PlexonBetaAudioProcessor, IgnoresDamagedOrForeignStateSilently)
{
    AlertRecordingProcessor processor;
    setParameter(processor, "Input Gain", 0.5625f);
    setParameter(processor, "Output Gain", 0.46875f);
    juce::MemoryBlock valid;
    processor.getStateInformation(valid);

    for (const auto& damaged : makeDamagedStates(valid))
    {
        SCOPED_TRACE(damaged.name);
        processor.setStateInformation(damaged.data.getData(), static_cast<int>(damaged.data.getSize()));
        EXPECT_EQ(plainValue(processor, "Input Gain"), inputGainDb);
        EXPECT_EQ(plainValue(processor, "Output Gain"), outputGainDb);
        EXPECT_EQ(plainValue(processor, "Enable Processing"), 1.0f);
        EXPECT_EQ(plainValue(processor, "Enable High Resolution"), 0.0f);
    }
    processor.setStateInformation(nullptr, 0);
    EXPECT_TRUE(processor.deliverAlerts().empty());
}

TEST(PlexonBetaAudioProcessor, ResolutionChangesReachTheEngineOnceAndReportTheLatencyAtOnce)
{
    PlexonBetaAudioProcessor processor(createSpyEngine);
    processor.prepareToPlay(48000.0, 512);
    auto* spy = lastSpy;
    const int lowLatency = processor.getLatencySamples();
    // Counted after `prepareToPlay`, because preparation may itself write the resolution to the
    // engine. Only writes caused by the state and parameter changes below are measured.
    const int writesBefore = spy->resolutionWrites;

    // Restoring a state that switches high resolution on: one engine change, new latency now.
    PlexonBetaAudioProcessor source;
    setParameter(source, "Enable High Resolution", 1.0f);
    juce::MemoryBlock state;
    source.getStateInformation(state);
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(spy->resolutionWrites, writesBefore + 1);
    // The new latency is checked without processing any block. Restoring the state alone must
    // update what the host is told.
    EXPECT_EQ(processor.getLatencySamples(), spy->getLatency());
    EXPECT_GT(processor.getLatencySamples(), lowLatency);

    // The same state again, and the switch set on twice: nothing more reaches the engine.
    processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // Setting the same value twice, after a state restore already set it, must not reach the
    // engine. The shell passes on changes only.
    setParameter(processor, "Enable High Resolution", 1.0f);
    setParameter(processor, "Enable High Resolution", 1.0f);
    EXPECT_EQ(spy->resolutionWrites, writesBefore + 1);

    setParameter(processor, "Enable High Resolution", 0.0f);
    EXPECT_EQ(spy->resolutionWrites, writesBefore + 2);
    EXPECT_EQ(processor.getLatencySamples(), lowLatency);
}

TEST(PlexonBetaAudioProcessor, FeedsLongHostBlocksToTheEngineInEqualSegments)
{
    struct Case
    {
        int hostFrames;
        std::vector<int> engineCalls;
    };
    // The table fits this rule: halve the host length with integer division until it is at most
    // 1024, send that many frames as often as they fit, then send the remainder. For example, 3000
    // halves to 1500 and then 750, giving four calls of 750. 1025 halves to 512, giving 512, 512
    // and then 1.
    const Case cases[] = {
        {1, {1}},
        {1024, {1024}},
        {1025, {512, 512, 1}},
        {1500, {750, 750}},
        {2049, {1024, 1024, 1}},
        {3000, {750, 750, 750, 750}},
        {4096, {1024, 1024, 1024, 1024}},
    };

    PlexonBetaAudioProcessor processor(createSpyEngine);
    // Prepared for 4096 frames so that every case in the table is within the announced maximum and
    // is split rather than rejected.
    processor.prepareToPlay(44100.0, 4096);
    auto* spy = lastSpy;
    const auto input = makeProgram(4096, 44100.0, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.hostFrames);
        StereoBuffer block(c.hostFrames);
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n(input.data[static_cast<size_t>(ch)].begin(), c.hostFrames, block[ch].begin());

        spy->calls.clear();
        processInHostBlocks<float>(processor, block, c.hostFrames);
        EXPECT_EQ(spy->calls, c.engineCalls);
        // `lastBlockSize` records the host's block length, not the segment length the engine saw.
        EXPECT_EQ(processor.lastBlockSize.load(), c.hostFrames);

        spy->calls.clear();
        processInHostBlocks<double>(processor, block, c.hostFrames);
        EXPECT_EQ(spy->calls, c.engineCalls);
    }
}

TEST(PlexonBetaAudioProcessor, ZeroFrameBlocksReportTheLatencyAndOnlyTheFloatPathCallsTheEngine)
{
    PlexonBetaAudioProcessor processor(createSpyEngine);
    processor.prepareToPlay(44100.0, 512);
    auto* spy = lastSpy;
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> floats(2, 0);
    // Setting the latency to 0 first ensures the check after the call proves `processBlock` itself
    // reported it.
    processor.setLatencySamples(0);
    spy->calls.clear();
    processor.processBlock(floats, midi);
    // Even an empty float block calls the engine once with 0 frames, while the double path below
    // skips the engine. The processing time must still be recorded as positive.
    EXPECT_EQ(spy->calls, std::vector<int>{0});
    EXPECT_EQ(processor.getLatencySamples(), spy->getLatency());
    EXPECT_EQ(processor.lastBlockSize.load(), 0);

    juce::AudioBuffer<double> doubles(2, 0);
    processor.setLatencySamples(0);
    spy->calls.clear();
    processor.processBlock(doubles, midi);
    EXPECT_TRUE(spy->calls.empty());
    EXPECT_EQ(processor.getLatencySamples(), spy->getLatency());
    EXPECT_EQ(processor.lastBlockSize.load(), 0);
    EXPECT_GT(processor.lastProcessTimeMs.load(), 0);
}

TEST(PlexonBetaAudioProcessor, MonoHostBufferFeedsSilenceToTheSecondEngineChannel)
{
    constexpr int frames = 2000;
    const auto program = makeProgram(frames, 44100.0, 2);

    for (const bool doublePrecision : {false, true})
    {
        SCOPED_TRACE(doublePrecision ? "double" : "float");
        // Reference: a stereo host buffer whose right channel is silent.
        StereoBuffer leftOnly = program;
        // The reference is a stereo buffer with a silent right channel. The mono path must give
        // the same left output, which means the shell fills the missing channel with zeros.
        std::fill(leftOnly[1].begin(), leftOnly[1].end(), 0.0);

        PlexonBetaAudioProcessor reference(createSpyEngine);
        reference.prepareToPlay(44100.0, 512);
        PlexonBetaAudioProcessor mono(createSpyEngine);
        mono.prepareToPlay(44100.0, 512);
        // `mono` was built and prepared last, so this is its spy; silence on channel 1 is checked
        // on the mono run only.
        auto* spy = lastSpy;
        const auto referenceOut = doublePrecision ? processInHostBlocks<double>(reference, leftOnly, 500)
                                                  : processInHostBlocks<float>(reference, leftOnly, 500);

        juce::MidiBuffer midi;
        std::vector<double> monoOut;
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
        EXPECT_EQ(monoOut, referenceOut.data[0]);
    }
}

TEST(PlexonBetaAudioProcessor, NonFiniteInputSamplesEnterTheEngineAsSilence)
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
        PlexonBetaAudioProcessor withPoison, withSilence;
        withPoison.prepareToPlay(48000.0, 1000);
        withSilence.prepareToPlay(48000.0, 1000);
        const auto run = [&](PlexonBetaAudioProcessor& p, const StereoBuffer& in) {
            return doublePrecision ? processInHostBlocks<double>(p, in, 1000) : processInHostBlocks<float>(p, in, 1000);
        };
        auto out = run(withPoison, poisoned);
        // Output must equal that of a second processor fed zeros at the same positions, sample for
        // sample, in both precisions.
        EXPECT_EQ(out.data, run(withSilence, zeroed).data);
        // And the session goes on unharmed.
        auto later = run(withPoison, clean);
        EXPECT_EQ(later.data, run(withSilence, clean).data);
        EXPECT_EQ(firstUncleanSample<double>(later[0]), -1);
    }
}

TEST(PlexonBetaAudioProcessor, OversizeBlockIsSilentShowsOneAlertAndTheNextGoodBlockRecovers)
{
    AlertRecordingProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    const auto program = makeProgram(513, 44100.0, 4);

    // A 513-frame block exceeds the 512 announced at preparation. Three tries must each give
    // silence and record the block size, yet raise only one alert between them.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        auto out = processInHostBlocks<float>(processor, program, 513);
        EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](double x) { return x == 0.0; }));
        EXPECT_TRUE(std::all_of(out[1].begin(), out[1].end(), [](double x) { return x == 0.0; }));
        EXPECT_EQ(processor.lastBlockSize.load(), 513);
    }
    const auto alerts = processor.deliverAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Exception in audio thread: Invalid buffer setup: 512: Assertion "
                         "'channelBuffer[c].getDataSize() >= numFrames' failed in file '' line 0 [OK]");

    StereoBuffer good(512);
    for (int c = 0; c < 2; ++c)
        std::copy_n(program.data[static_cast<size_t>(c)].begin(), 512, good[c].begin());
    auto out = processInHostBlocks<float>(processor, good, 512);
    // A block within the prepared size must produce sound again, with a peak above 0.01, without
    // any new preparation.
    EXPECT_GT(std::abs(out[0][static_cast<size_t>(indexOfPeak(out[0]))]), 0.01);

    // A new preparation may show a new error.
    processor.prepareToPlay(44100.0, 256);
    processInHostBlocks<float>(processor, program, 513);
    EXPECT_EQ(processor.deliverAlerts().size(), 2u);
}

TEST(PlexonBetaAudioProcessor, AnEngineThatCannotBeBuiltLeavesASilentPluginThatSaysWhy)
{
    AlertRecordingProcessor processor(createFailingEngine);
    processor.prepareToPlay(44100.0, 512);
    // The host block is 512 frames, within the prepared size, so the silence here comes from the
    // missing engine and not from an oversize block.
    auto out = processInHostBlocks<float>(processor, makeProgram(1000, 44100.0, 5), 512);
    EXPECT_TRUE(std::all_of(out[0].begin(), out[0].end(), [](double x) { return x == 0.0; }));
    const auto alerts = processor.deliverAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Exception on init: engine could not be built [OK]");
}

TEST(PlexonBetaAudioProcessor, HostBypassIsTheInputDelayedByTheReportedLatency)
{
    PlexonBetaAudioProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    const int latency = processor.getLatencySamples();
    ASSERT_GT(latency, 0);
    const auto input = makeProgram(4000, 44100.0, 6);

    juce::AudioBuffer<float> buffer(2, 500);
    juce::MidiBuffer midi;
    StereoBuffer out(4000);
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
    // Frames before the latency are not checked. Each input sample goes through float, since the
    // host buffer is float, before it is compared for exact equality.
    for (int c = 0; c < 2; ++c)
        for (int n = latency; n < 4000; ++n)
            ASSERT_EQ(out[c][static_cast<size_t>(n)],
                      static_cast<double>(static_cast<float>(input.data[static_cast<size_t>(c)][static_cast<size_t>(n - latency)])))
                << "channel " << c << " frame " << n;
}

TEST(PlexonBetaAudioProcessor, PreparationChoosesTheOversamplingByRate)
{
    const struct
    {
        double sampleRate;
        double oversampling;
    } cases[] = {{44100.0, 4.0}, {48000.0, 4.0}, {88199.0, 4.0}, {88200.0, 0.0}, {192000.0, 0.0}};

    PlexonBetaAudioProcessor processor(createSpyEngine);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sampleRate);
        processor.prepareToPlay(c.sampleRate, 512);
        EXPECT_EQ(lastSpy->getParameter(4), c.oversampling);
        EXPECT_EQ(processor.getLatencySamples(), lastSpy->getLatency());
    }
}

TEST(PlexonBetaAudioProcessor, SettingsFolderIsCreatedForTheUserOnly)
{
    namespace fs = std::filesystem;
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing or deleting each other's folder.
    const fs::path root = fs::temp_directory_path() / ("plexon-settings-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");

    // Checks the permission bits 0700 on the base folder as well as the two folders created
    // beneath it.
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
        EXPECT_EQ(PlexonBetaAudioProcessor::composeSettingsFolder(),
                  (root / "config" / "Marvane Audio" / "Marvane Plexon").string() + "/");
        expectPrivateLevels(root / "config");
        PlexonBetaAudioProcessor processor;
        // The config file path is the composed folder followed by config.ini, set up by the
        // constructor.
        EXPECT_EQ(processor.configFilePath,
                  (root / "config" / "Marvane Audio" / "Marvane Plexon" / "config.ini").string());
    }
    {
        // A relative XDG_CONFIG_HOME is ignored: ~/.config.
        const ScopedEnvironment home("HOME", (root / "home").string());
        // A relative value must be ignored in favour of HOME/.config, so HOME is also pointed into
        // the temporary root.
        const ScopedEnvironment config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(PlexonBetaAudioProcessor::composeSettingsFolder(),
                  (root / "home" / ".config" / "Marvane Audio" / "Marvane Plexon").string() + "/");
        expectPrivateLevels(root / "home" / ".config");
    }
    fs::remove_all(root);
}

TEST(PlexonBetaAudioProcessor, LockExcludesTheAudioCallback)
{
    PlexonBetaAudioProcessor processor;
    const auto tryCallbackLockFromAnotherThread = [&] {
        bool entered = false;
        // The attempt runs on another thread because a critical section can be re-entered by the
        // thread that already holds it. Trying from this thread would always succeed and prove
        // nothing.
        std::thread audio([&] {
            entered = processor.getCallbackLock().tryEnter();
            if (entered)
                processor.getCallbackLock().exit();
        });
        audio.join();
        return entered;
    };

    auto lock = processor.getLock();
    EXPECT_FALSE(tryCallbackLockFromAnotherThread());
    // Releasing the object returned by `getLock` must free the callback lock again.
    lock.reset();
    EXPECT_TRUE(tryCallbackLockFromAnotherThread());
}
