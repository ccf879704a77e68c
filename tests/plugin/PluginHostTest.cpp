// The built VST3 and LV2 bundles loaded through JUCE's plug-in hosting, as a DAW loads them:
// latency, bypass, output against the offline renderer's, clean output, reset, state and
// parameters.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <tuple>

using namespace PluginTestSupport;

namespace
{
enum class Format
{
    vst3,
    lv2
};

const char* formatName(Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

const double sampleRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
const int hostBlockSizes[] = {1, 64, 1000, 3000, 4096};

// The formats live for the whole run: instances keep references into them.
class PluginFormats : public testing::Environment
{
public:
    static PluginFormats* get() { return instance; }

    void SetUp() override
    {
        instance = this;
        vst3 = std::make_unique<juce::VST3PluginFormat>();
        lv2 = std::make_unique<juce::LV2PluginFormat>();
        lv2->searchPathsForPlugins(juce::FileSearchPath(juce::File(PLEXON_LV2_BUNDLE).getParentDirectory().getFullPathName()),
                                   false, false);
    }

    void TearDown() override
    {
        vst3.reset();
        lv2.reset();
        instance = nullptr;
    }

    std::unique_ptr<juce::AudioPluginInstance> load(Format format, double sampleRate, int blockSize)
    {
        juce::AudioPluginFormat& pluginFormat = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&>(*vst3) : *lv2;
        juce::OwnedArray<juce::PluginDescription> found;
        pluginFormat.findAllTypesForFile(found, format == Format::vst3 ? PLEXON_VST3_BUNDLE : PLEXON_LV2_URI);
        if (found.size() != 1)
        {
            ADD_FAILURE() << formatName(format) << ": found " << found.size() << " plug-ins";
            return {};
        }
        juce::String error;
        auto plugin = pluginFormat.createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }

    juce::PluginDescription describe(Format format)
    {
        juce::AudioPluginFormat& pluginFormat = format == Format::vst3 ? static_cast<juce::AudioPluginFormat&>(*vst3) : *lv2;
        juce::OwnedArray<juce::PluginDescription> found;
        pluginFormat.findAllTypesForFile(found, format == Format::vst3 ? PLEXON_VST3_BUNDLE : PLEXON_LV2_URI);
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

private:
    static inline PluginFormats* instance = nullptr;
    std::unique_ptr<juce::VST3PluginFormat> vst3;
    std::unique_ptr<juce::LV2PluginFormat> lv2;
};

const auto* const formatsEnvironment = testing::AddGlobalTestEnvironment(new PluginFormats);

StereoBuffer silence(int frames)
{
    return StereoBuffer(frames);
}

// Lets the plug-in's queued notifications (its latency, reported from inside its preparation or
// after a state change) reach the host, as a host's running message loop would: runs the loop
// until the latency the host sees has not changed for 100 ms, at most 5 s. A single short run is
// not enough on a loaded machine, where the loop may not get the processor in time.
void letNotificationsThrough(juce::AudioPluginInstance& plugin)
{
    auto* messages = juce::MessageManager::getInstance();
    const auto start = juce::Time::getMillisecondCounter();
    auto lastChange = start;
    int latency = plugin.getLatencySamples();
    while (juce::Time::getMillisecondCounter() - lastChange < 100 && juce::Time::getMillisecondCounter() - start < 5000)
    {
        messages->runDispatchLoopUntil(10);
        if (plugin.getLatencySamples() != latency)
        {
            latency = plugin.getLatencySamples();
            lastChange = juce::Time::getMillisecondCounter();
        }
    }
}

// Runs silent blocks and the message loop, as a running host does, until the host has seen
// `latency` for 200 ms on end (a host may hand the plug-in its restored state in steps, each of
// which may start a new engine); false after 60 s.
bool processUntilLatency(juce::AudioPluginInstance& plugin, int latency, int blockSize)
{
    const auto start = juce::Time::getMillisecondCounter();
    auto steadySince = start;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (plugin.getLatencySamples() != latency)
            steadySince = now;
        else if (now - steadySince >= 200)
            return true;
        if (now - start > 60000)
            return false;
        processInHostBlocks<float>(plugin, silence(blockSize), blockSize);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
}

// Prepares as a host does and lets the plug-in's notifications through.
void prepare(juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    plugin.prepareToPlay(sampleRate, blockSize);
    letNotificationsThrough(plugin);
}

// Sets the parameters (name, normalised value) and prepares, as a host restores a session. JUCE's
// LV2 host rebuilds the instance at a preparation from the control ports as the last block left
// them, so there values set before the first block would be lost: they are set after the
// preparation and reach the plug-in with the first block, as an LV2 host's ports do.
void prepareWithParameters(juce::AudioPluginInstance& plugin, Format format, double sampleRate, int blockSize,
                           std::initializer_list<std::pair<const char*, float>> values)
{
    if (format == Format::lv2)
        prepare(plugin, sampleRate, blockSize);
    for (const auto& [name, value] : values)
        setParameter(plugin, name, value);
    if (format != Format::lv2)
        prepare(plugin, sampleRate, blockSize);
}

// Prepares again and, as a running host does, runs silent blocks until the plug-in has the
// latency of the chosen resolution: JUCE's LV2 host rebuilds the instance at every preparation
// and restores the state after activating it, so a high-resolution engine is built beside the
// running one and taken over by a later block.
void prepareAndSettle(juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, bool highResolution)
{
    plugin.releaseResources();
    prepare(plugin, sampleRate, blockSize);
    EXPECT_TRUE(processUntilLatency(plugin, engineLatency(sampleRate, highResolution), blockSize));
}

// The host sets the switch, the plug-in sees it with the next block, and a fresh preparation
// starts the measurement from a clean state.
void switchHighResolution(juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    setParameter(plugin, "Enable High Resolution", 1.0f);
    processInHostBlocks<float>(plugin, silence(blockSize), blockSize);
    prepareAndSettle(plugin, sampleRate, blockSize, true);
}

// The plug-in's own state blob inside a host's saved state, and a way to put another blob in its
// place, so that damaged data reaches the plug-in through the host's and the wrapper's framing.
// VST3 (JUCE host): XML "VST3PluginState" whose "IComponent" text is the component state, which
// the JUCE wrapper writes as the plug-in's blob followed by private data of its own. LV2: a Turtle
// text whose "StateString" property holds the blob in JUCE's base64 form.
using StateWrapper = std::function<juce::MemoryBlock(const juce::MemoryBlock& pluginState)>;

std::pair<juce::MemoryBlock, StateWrapper> unwrapPluginState(Format format, const juce::MemoryBlock& hostState)
{
    const auto framedLength = [](const juce::MemoryBlock& blob) {
        const auto* bytes = static_cast<const unsigned char*>(blob.getData());
        return blob.getSize() < 8 ? size_t{0}
                                  : size_t{9} + (bytes[4] | (bytes[5] << 8) | (bytes[6] << 16)
                                                 | (static_cast<size_t>(bytes[7]) << 24));
    };

    if (format == Format::vst3)
    {
        std::shared_ptr<juce::XmlElement> xml =
            juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
        if (xml == nullptr || xml->getChildByName("IComponent") == nullptr)
            return {};
        juce::MemoryBlock component;
        component.fromBase64Encoding(xml->getChildByName("IComponent")->getAllSubText());
        const auto length = std::min(framedLength(component), component.getSize());
        return {juce::MemoryBlock(component.getData(), length), [xml](const juce::MemoryBlock& blob) {
                    juce::XmlElement copy(*xml);
                    auto* child = copy.getChildByName("IComponent");
                    child->deleteAllTextElements();
                    child->addTextElement(blob.toBase64Encoding());
                    juce::MemoryBlock wrapped;
                    juce::AudioProcessor::copyXmlToBinary(copy, wrapped);
                    return wrapped;
                }};
    }

    const auto text = hostState.toString();
    const int key = text.indexOf("StateString");
    const int open = text.indexOfChar(key, '"');
    const int close = text.indexOfChar(open + 1, '"');
    if (key < 0 || open < 0 || close < 0)
        return {};
    juce::MemoryBlock blob;
    blob.fromBase64Encoding(text.substring(open + 1, close));
    return {blob, [text, open, close](const juce::MemoryBlock& replacement) {
                const auto replaced =
                    text.substring(0, open + 1) + replacement.toBase64Encoding() + text.substring(close);
                return juce::MemoryBlock(replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
            }};
}

// Hands the plug-in a state of its own format holding xmlText, framed as the host frames states.
void setPluginStateXml(juce::AudioPluginInstance& plugin, Format format, const char* xmlText)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const auto wrap = unwrapPluginState(format, hostState).second;
    ASSERT_TRUE(wrap);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(xmlText), blob);
    const auto wrapped = wrap(blob);
    plugin.setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
}

// A parameter's plain value as the plug-in's own state holds it; NaN when the state lacks it.
float heldValue(juce::AudioPluginInstance& plugin, Format format, const char* id)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation(hostState);
    const auto blob = unwrapPluginState(format, hostState).first;
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
    if (xml != nullptr)
        for (const auto* element : xml->getChildWithTagNameIterator("PARAM"))
            if (element->getStringAttribute("id") == id)
                return static_cast<float>(element->getDoubleAttribute("value"));
    return std::numeric_limits<float>::quiet_NaN();
}

float normalisedValue(juce::AudioProcessor& processor, const juce::String& name)
{
    auto* parameter = findParameter(processor, name);
    return parameter == nullptr ? -1.0f : parameter->getValue();
}
} // namespace

// ---------------------------------------------------------------------------------------------

class PluginLatency : public testing::TestWithParam<std::tuple<Format, double, bool>>
{
};

TEST_P(PluginLatency, IsTheEnginesAndTheAudioHasIt)
{
    const auto [format, sampleRate, highResolution] = GetParam();
    constexpr int blockSize = 1000;
    auto plugin = PluginFormats::get()->load(format, sampleRate, blockSize);
    ASSERT_NE(plugin, nullptr);
    prepare(*plugin, sampleRate, blockSize);
    if (highResolution)
        switchHighResolution(*plugin, sampleRate, blockSize);

    const int latency = engineLatency(sampleRate, highResolution);
    constexpr int impulseAt = 1000;
    StereoBuffer impulse(impulseAt + latency + 2000);
    impulse[0][impulseAt] = 0.25;
    impulse[1][impulseAt] = -0.125;
    auto out = processInHostBlocks<float>(*plugin, impulse, blockSize);
    EXPECT_EQ(plugin->getLatencySamples(), latency);
    EXPECT_EQ(indexOfPeak(out[0]), impulseAt + latency);
    EXPECT_EQ(indexOfPeak(out[1]), impulseAt + latency);

    // Processing off: the input delayed by exactly that latency.
    setParameter(*plugin, "Enable Processing", 0.0f);
    const auto program = roundedTo<float>(makeProgram(latency + 3000, sampleRate, 11));
    processInHostBlocks<float>(*plugin, silence(blockSize), blockSize);
    prepareAndSettle(*plugin, sampleRate, blockSize, highResolution);
    auto bypassed = processInHostBlocks<float>(*plugin, program, blockSize);
    EXPECT_EQ(plugin->getLatencySamples(), latency);
    for (int c = 0; c < 2; ++c)
    {
        std::vector<double> delayed(static_cast<size_t>(program.frames()), 0.0);
        std::copy_n(program.data[static_cast<size_t>(c)].begin(), program.frames() - latency, delayed.begin() + latency);
        EXPECT_EQ(bypassed.data[static_cast<size_t>(c)], delayed) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, PluginLatency,
                         testing::Combine(testing::Values(Format::vst3, Format::lv2), testing::ValuesIn(sampleRates),
                                          testing::Bool()),
                         [](const auto& info) {
                             return std::string(formatName(std::get<0>(info.param))) + "_"
                                    + std::to_string(static_cast<int>(std::get<1>(info.param))) + "Hz_"
                                    + (std::get<2>(info.param) ? "HighResolution" : "LowLatency");
                         });

// ---------------------------------------------------------------------------------------------

class PluginOutput : public testing::TestWithParam<std::tuple<Format, double, int, bool>>
{
protected:
    template <typename Sample>
    void checkAgainstRenderer(Format format, double sampleRate, int blockSize, double tolerance)
    {
        auto plugin = PluginFormats::get()->load(format, sampleRate, blockSize);
        ASSERT_NE(plugin, nullptr);
        if constexpr (std::is_same_v<Sample, double>)
        {
            ASSERT_TRUE(plugin->supportsDoublePrecisionProcessing());
            plugin->setProcessingPrecision(juce::AudioProcessor::doublePrecision);
        }
        // As a host restores a session: parameters first, then the preparation.
        prepareWithParameters(*plugin, format, sampleRate, blockSize, {{"Input Gain", 0.5625f}, {"Output Gain", 0.46875f}});

        const auto input = roundedTo<Sample>(makeProgram(static_cast<int>(sampleRate / 4), sampleRate, 21));
        auto out = processInHostBlocks<Sample>(*plugin, input, blockSize);
        EngineSettings settings;
        settings.sampleRate = sampleRate;
        settings.inputGainDb = inputGainDb;
        settings.outputGainDb = outputGainDb;
        auto rendered = renderOffline(input, settings);
        const int latency = plugin->getLatencySamples();
        EXPECT_EQ(latency, engineLatency(sampleRate, false));
        for (int c = 0; c < 2; ++c)
        {
            SCOPED_TRACE(c);
            // The plug-in's output lags by its latency; the renderer's is aligned with the input.
            const std::vector<double> aligned(out[c].begin() + latency, out[c].end());
            const std::vector<double> expected(rendered[c].begin(), rendered[c].end() - latency);
            EXPECT_LE(largestDifference(aligned, expected), tolerance);
            EXPECT_EQ(firstUncleanSample<Sample>(out[c]), -1);
        }

        // A reset gives the same output for the same input.
        plugin->releaseResources();
        prepare(*plugin, sampleRate, blockSize);
        EXPECT_EQ(processInHostBlocks<Sample>(*plugin, input, blockSize).data, out.data);

        // Silence stays clean: no NaN, infinity or denormal.
        prepare(*plugin, sampleRate, blockSize);
        auto quiet = processInHostBlocks<Sample>(*plugin, silence(input.frames()), blockSize);
        EXPECT_EQ(firstUncleanSample<Sample>(quiet[0]), -1);
        EXPECT_EQ(firstUncleanSample<Sample>(quiet[1]), -1);
    }
};

TEST_P(PluginOutput, MatchesTheRendererAndIsCleanAndRepeatable)
{
    const auto [format, sampleRate, blockSize, doublePrecision] = GetParam();
    if (doublePrecision)
        checkAgainstRenderer<double>(format, sampleRate, blockSize, doubleTolerance);
    else
        checkAgainstRenderer<float>(format, sampleRate, blockSize, floatTolerance);
}

const auto outputCaseName = [](const auto& info) {
    return std::string(formatName(std::get<0>(info.param))) + "_"
           + std::to_string(static_cast<int>(std::get<1>(info.param))) + "Hz_"
           + std::to_string(std::get<2>(info.param)) + "Frames_" + (std::get<3>(info.param) ? "Double" : "Float");
};

INSTANTIATE_TEST_SUITE_P(VST3, PluginOutput,
                         testing::Combine(testing::Values(Format::vst3), testing::ValuesIn(sampleRates),
                                          testing::ValuesIn(hostBlockSizes), testing::Bool()),
                         outputCaseName);

// LV2 audio ports are single precision.
INSTANTIATE_TEST_SUITE_P(LV2, PluginOutput,
                         testing::Combine(testing::Values(Format::lv2), testing::ValuesIn(sampleRates),
                                          testing::ValuesIn(hostBlockSizes), testing::Values(false)),
                         outputCaseName);

// ---------------------------------------------------------------------------------------------

class PluginInHost : public testing::TestWithParam<Format>
{
};

TEST_P(PluginInHost, StateSavedRestoresEveryParameterInAFreshInstance)
{
    const Format format = GetParam();
    auto plugin = PluginFormats::get()->load(format, 48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    prepare(*plugin, 48000.0, 512);
    setParameter(*plugin, "Input Gain", 0.5625f);
    setParameter(*plugin, "Output Gain", 0.46875f);
    setParameter(*plugin, "Enable Processing", 0.0f);
    setParameter(*plugin, "Enable High Resolution", 1.0f);
    setParameter(*plugin, "Match Loudness", 1.0f);
    processInHostBlocks<float>(*plugin, silence(512), 512);
    juce::MemoryBlock state;
    plugin->getStateInformation(state);

    auto restored = PluginFormats::get()->load(format, 48000.0, 512);
    ASSERT_NE(restored, nullptr);
    prepare(*restored, 48000.0, 512);
    restored->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The high-resolution engine is built beside the running one and taken over by a block.
    EXPECT_TRUE(processUntilLatency(*restored, engineLatency(48000.0, true), 512));
    EXPECT_EQ(normalisedValue(*restored, "Input Gain"), 0.5625f);
    EXPECT_EQ(normalisedValue(*restored, "Output Gain"), 0.46875f);
    EXPECT_EQ(normalisedValue(*restored, "Enable Processing"), 0.0f);
    EXPECT_EQ(normalisedValue(*restored, "Enable High Resolution"), 1.0f);
    EXPECT_EQ(normalisedValue(*restored, "Match Loudness"), 1.0f);
    EXPECT_EQ(restored->getLatencySamples(), engineLatency(48000.0, true));
}

TEST_P(PluginInHost, IgnoresDamagedStateWithoutACrash)
{
    const Format format = GetParam();
    auto plugin = PluginFormats::get()->load(format, 48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    prepare(*plugin, 48000.0, 512);
    setParameter(*plugin, "Input Gain", 0.5625f);
    setParameter(*plugin, "Output Gain", 0.46875f);
    setParameter(*plugin, "Match Loudness", 1.0f);
    processInHostBlocks<float>(*plugin, silence(512), 512);

    juce::MemoryBlock hostState;
    plugin->getStateInformation(hostState);
    const auto [pluginState, wrap] = unwrapPluginState(format, hostState);
    ASSERT_GT(pluginState.getSize(), 9u);

    for (const auto& damaged : makeDamagedStates(pluginState))
    {
        SCOPED_TRACE(damaged.name);
        const auto wrapped = wrap(damaged.data);
        plugin->setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
        auto out = processInHostBlocks<float>(*plugin, makeProgram(2048, 48000.0, 31), 512);
        EXPECT_EQ(normalisedValue(*plugin, "Input Gain"), 0.5625f);
        EXPECT_EQ(normalisedValue(*plugin, "Output Gain"), 0.46875f);
        EXPECT_EQ(normalisedValue(*plugin, "Enable Processing"), 1.0f);
        EXPECT_EQ(normalisedValue(*plugin, "Enable High Resolution"), 0.0f);
        EXPECT_EQ(normalisedValue(*plugin, "Match Loudness"), 1.0f);
        EXPECT_EQ(firstUncleanSample<float>(out[0]), -1);
        EXPECT_GT(std::abs(out[0][static_cast<size_t>(indexOfPeak(out[0]))]), 0.01);
    }
}

TEST_P(PluginInHost, NonFiniteStoredValuesGiveFiniteDefaultsAndAreNeverSavedAgain)
{
    const Format format = GetParam();
    auto plugin = PluginFormats::get()->load(format, 48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    prepare(*plugin, 48000.0, 512);
    setPluginStateXml(*plugin, format,
                      "<MarvanePlexonBeta><PARAM id=\"InputGain\" value=\"nan\"/>"
                      "<PARAM id=\"OutputGain\" value=\"-inf\"/><PARAM id=\"EnableProcessing\" "
                      "value=\"nan\"/><PARAM id=\"EnableHighResolution\" value=\"nan\"/>"
                      "<PARAM id=\"MatchLoudness\" value=\"nan\"/></MarvanePlexonBeta>");
    auto out = processInHostBlocks<float>(*plugin, makeProgram(4096, 48000.0, 32), 512);
    letNotificationsThrough(*plugin);

    for (const auto* name : {"Input Gain", "Output Gain", "Enable Processing", "Enable High Resolution", "Match Loudness"})
    {
        SCOPED_TRACE(name);
        const float value = normalisedValue(*plugin, name);
        EXPECT_TRUE(std::isfinite(value));
        EXPECT_EQ(value, findParameter(*plugin, name)->getDefaultValue());
    }
    EXPECT_EQ(firstUncleanSample<float>(out[0]), -1);
    EXPECT_GT(std::abs(out[0][static_cast<size_t>(indexOfPeak(out[0]))]), 0.01);

    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    const auto text = unwrapPluginState(format, saved).first.toString().toLowerCase();
    EXPECT_FALSE(text.contains("nan") || text.contains("inf")) << text;
}

TEST_P(PluginInHost, OffersItsParametersAndOneNamedProgram)
{
    const Format format = GetParam();
    auto plugin = PluginFormats::get()->load(format, 48000.0, 512);
    ASSERT_NE(plugin, nullptr);

    const auto description = PluginFormats::get()->describe(format);
    EXPECT_EQ(description.name, "Marvane Plexon");
    EXPECT_EQ(description.manufacturerName, "Marvane Audio");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(description.numInputChannels, 2);
    EXPECT_EQ(description.numOutputChannels, 2);
    if (format == Format::vst3)
    {
        EXPECT_EQ(description.version, "1.1.1");
        EXPECT_EQ(description.category, "Fx|Mastering");
    }

    for (const auto* name : {"Input Gain", "Output Gain", "Enable Processing", "Enable High Resolution", "Match Loudness"})
        EXPECT_NE(findParameter(*plugin, name), nullptr);
    EXPECT_TRUE(findParameter(*plugin, "Input Gain")->isAutomatable());
    EXPECT_TRUE(findParameter(*plugin, "Match Loudness")->isAutomatable());
    EXPECT_EQ(findParameter(*plugin, "Match Loudness")->getDefaultValue(), 0.0f);
    // LV2 has no way to mark a parameter as not automatable.
    if (format == Format::vst3)
    {
        EXPECT_FALSE(findParameter(*plugin, "Enable High Resolution")->isAutomatable());
    }

    if (format == Format::vst3)
    {
        // JUCE's host lists programs only behind a program-change parameter (two programs or
        // more); validators and DAWs read the component's program list directly.
        Steinberg::Vst::IComponent* component = nullptr;
    struct ComponentVisitor : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent*& found;
        explicit ComponentVisitor(Steinberg::Vst::IComponent*& target) : found(target) {}
        void visitVST3Client(const VST3Client& client) override
        {
            found = static_cast<Steinberg::Vst::IComponent*>(client.getIComponentPtr());
        }
    } visitor(component);
    plugin->getExtensions(visitor);
        Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> units(component);
        ASSERT_NE(units, nullptr);
        ASSERT_EQ(units->getProgramListCount(), 1);
        Steinberg::Vst::ProgramListInfo list{};
        ASSERT_EQ(units->getProgramListInfo(0, list), Steinberg::kResultTrue);
        ASSERT_EQ(list.programCount, 1);
        Steinberg::Vst::String128 name{};
        ASSERT_EQ(units->getProgramName(list.id, 0, name), Steinberg::kResultTrue);
        EXPECT_NE(name[0], 0);
    }
    else
    {
        ASSERT_EQ(plugin->getNumPrograms(), 1);
        EXPECT_TRUE(plugin->getProgramName(0).isNotEmpty());
    }
    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_EQ(plugin->getTailLengthSeconds(), 0.0);
}

// Sessions saved before the switch existed hold the four older parameters only; they load with
// loudness matching off, also into an instance that had it on.
TEST_P(PluginInHost, AStateSavedWithoutLoudnessMatchingLoadsWithItOff)
{
    const Format format = GetParam();
    auto plugin = PluginFormats::get()->load(format, 48000.0, 512);
    ASSERT_NE(plugin, nullptr);
    prepare(*plugin, 48000.0, 512);
    setParameter(*plugin, "Match Loudness", 1.0f);
    processInHostBlocks<float>(*plugin, silence(512), 512);
    setPluginStateXml(*plugin, format,
                      "<MarvanePlexonBeta><PARAM id=\"EnableHighResolution\" value=\"0.0\"/>"
                      "<PARAM id=\"EnableProcessing\" value=\"1.0\"/><PARAM id=\"InputGain\" "
                      "value=\"3.0\"/><PARAM id=\"OutputGain\" value=\"0.0\"/></MarvanePlexonBeta>");
    processInHostBlocks<float>(*plugin, silence(2048), 512);
    letNotificationsThrough(*plugin);

    if (format == Format::lv2)
    {
        // An LV2 host owns the values of the control ports and hears of none from the plug-in:
        // a state restored beside other port values leaves the host's ports as they were, and the
        // plug-in keeps the stored values until the host sets a port.
        EXPECT_EQ(heldValue(*plugin, format, "MatchLoudness"), 0.0f);
        EXPECT_EQ(heldValue(*plugin, format, "InputGain"), 3.0f) << "the stored values did load";
        return;
    }
    EXPECT_EQ(normalisedValue(*plugin, "Match Loudness"), 0.0f);
    EXPECT_EQ(normalisedValue(*plugin, "Input Gain"), 0.5625f) << "the stored values did load";
}

// Loudness matching as a listener compares: after a few seconds of music the master plays at the
// loudness of the bypass, the bypass stays the input delayed bit for bit, and switching matching
// off returns, once its short ramp has run, to exactly the output of an instance that never had
// it on.
TEST_P(PluginInHost, LoudnessMatchingPlaysTheMasterAtTheBypassedLoudnessAndOffRestoresTheOutput)
{
    const Format format = GetParam();
    constexpr int blockSize = 512;
    // The window libebur128's short-term loudness covers.
    constexpr double measuredSeconds = 5.0;
    constexpr double matchToleranceLu = 1.0;
    // The mastering must make this music clearly louder, or matching has nothing to do.
    constexpr double masteringLiftLu = 2.0;
    // Switched off, the matching gain returns to unity within one of its 100 ms blocks.
    constexpr double returnSeconds = 0.2;

    double sampleRate = 0.0;
    const auto clip = roundedTo<float>(readMusicClip("reggae_44k1.flac", measuredSeconds + 1.5, sampleRate));
    ASSERT_GT(clip.frames(), 0);
    const int switchOffAt = static_cast<int>(measuredSeconds * sampleRate);

    // A fresh instance with the given switches, fed the clip; matching goes off at switchOffAt
    // when asked.
    const auto play = [&](bool processing, bool matching, bool matchingOffLater) {
        auto plugin = PluginFormats::get()->load(format, sampleRate, blockSize);
        StereoBuffer out(clip.frames());
        if (plugin == nullptr)
            return std::make_pair(out, 0);
        prepareWithParameters(*plugin, format, sampleRate, blockSize,
                              {{"Enable Processing", processing ? 1.0f : 0.0f}, {"Match Loudness", matching ? 1.0f : 0.0f}});
        const int end = clip.frames();
        const int split = matchingOffLater ? switchOffAt : end;
        for (const auto& [from, to] : {std::pair{0, split}, std::pair{split, end}})
        {
            if (from >= to)
                continue;
            if (from > 0)
                setParameter(*plugin, "Match Loudness", 0.0f);
            StereoBuffer part(to - from);
            for (int c = 0; c < 2; ++c)
            {
                const auto& channel = clip.data[static_cast<size_t>(c)];
                std::copy(channel.begin() + from, channel.begin() + to, part[c].begin());
            }
            const auto processed = processInHostBlocks<float>(*plugin, part, blockSize);
            for (int c = 0; c < 2; ++c)
                std::copy(processed.data[static_cast<size_t>(c)].begin(), processed.data[static_cast<size_t>(c)].end(),
                          out[c].begin() + from);
        }
        return std::make_pair(out, plugin->getLatencySamples());
    };

    const auto [today, latency] = play(true, false, false);
    const auto bypassed = play(false, true, false).first;
    const auto matched = play(true, true, true).first;
    ASSERT_EQ(latency, engineLatency(sampleRate, false));

    for (int c = 0; c < 2; ++c)
    {
        std::vector<double> delayed(static_cast<size_t>(clip.frames()), 0.0);
        std::copy_n(clip.data[static_cast<size_t>(c)].begin(), clip.frames() - latency, delayed.begin() + latency);
        EXPECT_EQ(bypassed.data[static_cast<size_t>(c)], delayed) << "the bypass with matching on, channel " << c;
    }

    const double bypassedLufs = shortTermLoudness(bypassed, sampleRate, switchOffAt);
    const double todayLufs = shortTermLoudness(today, sampleRate, switchOffAt);
    const double matchedLufs = shortTermLoudness(matched, sampleRate, switchOffAt);
    std::cout << "short-term loudness after " << measuredSeconds << " s: bypassed " << bypassedLufs
              << " LUFS, mastered " << todayLufs << " LUFS, mastered and matched " << matchedLufs << " LUFS\n";
    EXPECT_GT(todayLufs - bypassedLufs, masteringLiftLu);
    EXPECT_NEAR(matchedLufs, bypassedLufs, matchToleranceLu);

    const auto restored = static_cast<long>(switchOffAt + returnSeconds * sampleRate);
    for (int c = 0; c < 2; ++c)
    {
        const auto& a = matched.data[static_cast<size_t>(c)];
        const auto& b = today.data[static_cast<size_t>(c)];
        EXPECT_TRUE(std::equal(a.begin() + restored, a.end(), b.begin() + restored))
            << "matching off gives the unmatched output, channel " << c;
    }
}

// A preparation (a new rate, a restarted transport) builds a new engine; with matching on it goes
// on at the level already matched instead of playing its first blocks at the full mastered level.
TEST_P(PluginInHost, LoudnessMatchingKeepsItsLevelAcrossAPreparation)
{
    const Format format = GetParam();
    if (format == Format::lv2)
        GTEST_SKIP() << "JUCE's LV2 host makes a new instance at every preparation: there is no match to keep";
    constexpr int blockSize = 512;
    // The mastering lifts this music by about 5 LU; a preparation that forgot the match would
    // start at that lift.
    constexpr double requiredDropDb = 2.0;

    double sampleRate = 0.0;
    const auto clip = roundedTo<float>(readMusicClip("reggae_44k1.flac", 5.0, sampleRate));
    ASSERT_GT(clip.frames(), 0);
    const int preparedAt = static_cast<int>(4.0 * sampleRate) / blockSize * blockSize;

    // The output after the second preparation, of an instance fed the clip with matching on or off.
    const auto play = [&](bool matching) {
        auto plugin = PluginFormats::get()->load(format, sampleRate, blockSize);
        if (plugin == nullptr)
            return StereoBuffer(0);
        setParameter(*plugin, "Match Loudness", matching ? 1.0f : 0.0f);
        prepare(*plugin, sampleRate, blockSize);
        StereoBuffer before(preparedAt), after(clip.frames() - preparedAt);
        for (int c = 0; c < 2; ++c)
        {
            const auto& channel = clip.data[static_cast<size_t>(c)];
            std::copy(channel.begin(), channel.begin() + preparedAt, before[c].begin());
            std::copy(channel.begin() + preparedAt, channel.end(), after[c].begin());
        }
        processInHostBlocks<float>(*plugin, before, blockSize);
        prepare(*plugin, sampleRate, blockSize);
        return processInHostBlocks<float>(*plugin, after, blockSize);
    };
    const auto unmatched = play(false);
    const auto matched = play(true);
    ASSERT_GT(matched.frames(), 0);

    // The first 100 ms the new engine plays, past its latency.
    const auto first = static_cast<size_t>(engineLatency(sampleRate, false));
    const auto count = static_cast<size_t>(0.1 * sampleRate);
    const auto energy = [&](const StereoBuffer& b) {
        double sum = 0.0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = first; i < first + count; ++i)
                sum += b.data[static_cast<size_t>(c)][i] * b.data[static_cast<size_t>(c)][i];
        return sum;
    };
    const double dropDb = 10.0 * std::log10(energy(matched) / energy(unmatched));
    std::cout << "matched against unmatched in the first 100 ms after a preparation: " << dropDb << " dB\n";
    EXPECT_LT(dropDb, -requiredDropDb);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, PluginInHost, testing::Values(Format::vst3, Format::lv2),
                         [](const auto& info) { return std::string(formatName(info.param)); });

// ---------------------------------------------------------------------------------------------
// Habits of real hosts that the validators do not show.

// The LV2 wrapper hands the plug-in whatever block the host runs, also far beyond the maximum
// announced in the preparation (offline bounces, freewheeling, variable-size hosts).
TEST(PluginHostHabits, BlocksFarLargerThanAnnouncedThroughLv2GiveTheRenderersOutput)
{
    constexpr double sampleRate = 44100.0;
    constexpr int announced = 512;
    const auto input = roundedTo<float>(makeProgram(static_cast<int>(sampleRate / 2), sampleRate, 22));
    const auto rendered = renderOffline(input, {.sampleRate = sampleRate});

    for (const int factor : {4, 8})
    {
        SCOPED_TRACE(testing::Message() << factor << " x the announced block");
        auto plugin = PluginFormats::get()->load(Format::lv2, sampleRate, announced);
        ASSERT_NE(plugin, nullptr);
        prepare(*plugin, sampleRate, announced);
        auto out = processInHostBlocks<float>(*plugin, input, factor * announced);
        const int latency = plugin->getLatencySamples();
        ASSERT_EQ(latency, engineLatency(sampleRate, false));
        for (int c = 0; c < 2; ++c)
        {
            const std::vector<double> aligned(out[c].begin() + latency, out[c].end());
            const auto& reference = rendered.data[static_cast<size_t>(c)];
            const std::vector<double> expected(reference.begin(), reference.end() - latency);
            EXPECT_LE(largestDifference(aligned, expected), floatTolerance) << "channel " << c;
            EXPECT_EQ(firstUncleanSample<float>(out[c]), -1);
        }
    }
}

// What a DAW's audio thread sees at 44.1 kHz with 64-frame blocks: the first callback after a
// preparation (as at every transport start), and a resolution change delivered inside a process
// call. The callback times are recorded against the median callback (test properties
// "firstCallbackToMedian" and "resolutionChangeCallbackToMedian", also printed) but not asserted:
// a timing bound fails on a loaded machine, where the test's threads have no real-time priority.
// The work behind them is checked exactly in the processor's own tests (the warm-up runs in the
// preparation; engines are built on a worker). Asserted here: the audio stays clean through the
// change and the host gets the new latency.
TEST(PluginHostHabits, FirstCallbackAndAResolutionChangeOnTheAudioThreadReachTheHost)
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 64;
    auto plugin = PluginFormats::get()->load(Format::vst3, sampleRate, blockSize);
    ASSERT_NE(plugin, nullptr);
    prepare(*plugin, sampleRate, blockSize);

    const auto program = roundedTo<float>(makeProgram(blockSize, sampleRate, 23));
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    bool clean = true;
    const auto timedCallback = [&] {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockSize; ++n)
                buffer.setSample(c, n, static_cast<float>(program.data[static_cast<size_t>(c)][static_cast<size_t>(n)]));
        const auto start = std::chrono::steady_clock::now();
        plugin->processBlock(buffer, midi);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockSize; ++n)
                clean = clean && std::isfinite(buffer.getSample(c, n));
        return seconds;
    };
    const auto median = [](std::vector<double> times) {
        std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
        return times[times.size() / 2];
    };

    // The wrapper's own first-call set-up is behind us after one run: measure a transport start.
    processInHostBlocks<float>(*plugin, program, blockSize);
    plugin->releaseResources();
    prepare(*plugin, sampleRate, blockSize);
    const double first = timedCallback();
    std::vector<double> ordinary;
    for (int i = 0; i < 400; ++i)
        ordinary.push_back(timedCallback());
    const double typical = median(ordinary);
    RecordProperty("firstCallbackToMedian", juce::String(first / typical, 1).toStdString());
    std::cout << "first callback after a preparation: " << first * 1e6 << " us, median " << typical * 1e6
              << " us, ratio " << first / typical << "\n";

    // The host applies the change inside its next process call, on its audio thread.
    setParameter(*plugin, "Enable High Resolution", 1.0f);
    double slowest = 0.0;
    const int highResolutionLatency = engineLatency(sampleRate, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int callbacks = 0;
    while (plugin->getLatencySamples() != highResolutionLatency && std::chrono::steady_clock::now() < deadline)
    {
        slowest = std::max(slowest, timedCallback());
        ++callbacks;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    RecordProperty("resolutionChangeCallbackToMedian", juce::String(slowest / typical, 1).toStdString());
    std::cout << "slowest of " << callbacks << " callbacks until the new latency: " << slowest * 1e6
              << " us, ratio " << slowest / typical << "\n";
    EXPECT_EQ(plugin->getLatencySamples(), highResolutionLatency);
    EXPECT_TRUE(clean);
}
