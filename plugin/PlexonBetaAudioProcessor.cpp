/*
 * Hosts a stereo engine behind four host parameters and converts between host buffers and the
 * engine's double-precision channels. The constructor builds a first engine, but blocks stay
 * silent until prepareToPlay builds, prepares and installs a fresh one and sets engineReady. Each
 * block then copies the gain and enable values into the engine, runs the audio in segments no
 * longer than maxBlockSize, and stamps the time and size for the editor. Any failure ends in
 * postErrorMessage, whose small atomic state machine hands one text at a time to handleAsyncUpdate
 * on the message thread.
 */
#include "PlexonBetaAudioProcessor.h"

#include "JuceLock.h"
#include "NonAutomateableAudioParameterBool.h"
#include "PlexonBetaAudioProcessorEditor.h"
#include "PlexonDynamicsProcessor.h"
#include "PlexonEngineSetup.h"
#include "QVAssert.h"
#include "SPPMLevelMeterProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <sys/stat.h>
    #include <sys/types.h>
#endif

namespace
{
// Parameter IDs are the keys of the saved state, so renaming one makes older saved sessions lose
// that value.
const char* const inputGainID = "InputGain";
const char* const outputGainID = "OutputGain";
const char* const enableProcessingID = "EnableProcessing";
const char* const enableHighResolutionID = "EnableHighResolution";

// Each alert begins with one of these prefixes, which tells whether init, audio, save or load
// failed.
const char* const audioThreadErrorPrefix = "Exception in audio thread: ";
const char* const initErrorPrefix = "Exception on init: ";
const char* const saveErrorPrefix = "Exception on saving the state: ";
const char* const loadErrorPrefix = "Exception on loading the state: ";
const char* const unknownErrorText = "unknown error";

// Has the EngineFactory signature, so the default constructor can pass the shared set-up as a
// plain function pointer.
std::unique_ptr<PlexonProcessor_v5> createSharedEngine(int resolutionMode)
{
    return PlexonEngineSetup::createEngine(resolutionMode);
}

// Creates one folder level, user access only; an existing folder is left as it is.
void createUserFolder(const std::string& path)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    ::mkdir(path.c_str(), S_IRWXU);
#else
    // Non-POSIX branch: an existing folder is left alone and a failure is ignored here as well.
    juce::File(juce::String::fromUTF8(path.c_str())).createDirectory();
#endif
}

std::string userSettingsRoot()
{
#if JUCE_LINUX || JUCE_BSD
    // XDG base directories: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute value is used. For example "rel/cfg" or "" falls through to the home
    // directory plus "/.config".
    if (configHome != nullptr && configHome[0] == '/')
        return configHome;
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName().toStdString()
           + "/.config";
#elif JUCE_MAC
    // The "Application Support" child of JUCE's user application data directory.
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Application Support")
        .getFullPathName()
        .toStdString();
#else
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getFullPathName().toStdString();
#endif
}

// Host sample to engine sample: a NaN or infinity from upstream would stay in the filters' state
// for the rest of the session, so it enters as silence.
template <typename Sample>
inline double finiteOrSilence(Sample x) noexcept
{
    return std::isfinite(x) ? static_cast<double>(x) : 0.0;
}
} // namespace

// Delegates so that tests can inject another factory through the explicit constructor.
PlexonBetaAudioProcessor::PlexonBetaAudioProcessor() : PlexonBetaAudioProcessor(createSharedEngine)
{
}

PlexonBetaAudioProcessor::PlexonBetaAudioProcessor(EngineFactory engineFactory)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      configFilePath(composeSettingsFolder() + "config.ini"),
      parameters(*this, nullptr, juce::Identifier(stateType), createParameterLayout()),
      createEngine(engineFactory)
{
    // The raw atomics live as long as parameters, so the audio thread can read them without a
    // lookup.
    inputGainValue = parameters.getRawParameterValue(inputGainID);
    outputGainValue = parameters.getRawParameterValue(outputGainID);
    enableProcessingValue = parameters.getRawParameterValue(enableProcessingID);

    // The factory is the plug-in's entry point for the host: a failure leaves a plug-in that
    // outputs silence and says why, rather than an exception through the host's factory call.
    try
    {
        // The engine installed here only lets parameterChanged compare against it; engineReady
        // stays false, so no audio runs until prepareToPlay.
        installEngine(buildEngine());
    }
    catch (const std::exception& e)
    {
        postErrorMessage(initErrorPrefix, e.what());
    }
    catch (...)
    {
        postErrorMessage(initErrorPrefix, unknownErrorText);
    }

    // Listeners are added after the engine is installed, so parameterChanged never sees a null
    // processor because of ordering. Only the resolution switch acts here; the other three are
    // read per block.
    for (const auto* id : {enableHighResolutionID, inputGainID, outputGainID, enableProcessingID})
        parameters.addParameterListener(id, this);
}

PlexonBetaAudioProcessor::~PlexonBetaAudioProcessor()
{
    // Listeners are removed before pending async work is cancelled, so no callback or alert can
    // reach a half-destroyed object.
    for (const auto* id : {enableHighResolutionID, inputGainID, outputGainID, enableProcessingID})
        parameters.removeParameterListener(id, this);
    cancelPendingUpdate();
}

juce::AudioProcessorValueTreeState::ParameterLayout PlexonBetaAudioProcessor::createParameterLayout()
{
    using juce::AudioParameterFloatAttributes;
    using juce::AudioProcessorParameter;
    // Continuous (interval 0), linear (skew 1) range from -24 dB to +24 dB, shared by both gains.
    const juce::NormalisableRange<float> gainRange(-24.0f, 24.0f, 0.0f, 1.0f, false);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{inputGainID, 1}, "Input Gain", gainRange, 0.0f,
        AudioParameterFloatAttributes().withLabel("dB").withCategory(AudioProcessorParameter::inputGain)));
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{outputGainID, 1}, "Output Gain", gainRange, 0.0f,
        AudioParameterFloatAttributes().withLabel("dB").withCategory(AudioProcessorParameter::outputGain)));
    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{enableProcessingID, 1},
                                                          "Enable Processing", true));
    // The resolution switch cannot be automated, because a change rebuilds the engine's filters
    // with processing suspended.
    layout.add(std::make_unique<NonAutomateableAudioParameterBool>(juce::ParameterID{enableHighResolutionID, 1},
                                                                   "Enable High Resolution", false));
    return layout;
}

std::string PlexonBetaAudioProcessor::composeSettingsFolder()
{
    std::string folder = userSettingsRoot();
    // Guarantees exactly one separator. For example "/home/u/.config" becomes "/home/u/.config/"
    // before the two fixed levels are appended.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    createUserFolder(folder);
    // Each level is created right after it is appended, so a missing parent exists before its
    // child is made.
    for (const char* level : {"Marvane Audio", "Marvane Plexon"})
    {
        folder += level;
        folder += '/';
        createUserFolder(folder);
    }
    return folder;
}

const juce::String PlexonBetaAudioProcessor::getName() const
{
    return pluginName;
}

void PlexonBetaAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A new preparation may show a new error.
    int shown = alertShown;
    // Only shown goes back to idle. A text still being written or still pending is kept for its
    // alert.
    alertState.compare_exchange_strong(shown, alertIdle);

    // Every preparation starts from a freshly built engine, set up in the offline renderer's
    // order (low latency, host rate, then the resolution), so that after any preparation the
    // plug-in's output is the renderer's for the same input, bit for bit.
    engineReady = false;
    try
    {
        auto engine = buildEngine();
        PlexonEngineSetup::prepareForSampleRate(*engine, sampleRate);
        // The resolution goes in after the sample rate, matching the renderer's order; buildEngine
        // itself always starts in mode 0.
        if (parameters.getRawParameterValue(enableHighResolutionID)->load() != 0.0f)
            engine->setParameterClamped(2, 1.0);
        installEngine(std::move(engine));

        for (auto& buffer : channelBuffers)
        {
            // Negative sizes are clamped to 0. These buffers carry the float path and the
            // zero-filled channels the host does not supply.
            buffer.resize(std::max(0, maximumExpectedSamplesPerBlock));
            buffer.clear(buffer.getSize());
        }
        // Latency depends on the rate and resolution just applied, so it is reported before blocks
        // resume.
        setLatencySamples(processor->getLatency());
        engineReady = true;
    }
    catch (const std::exception& e)
    {
        postErrorMessage(audioThreadErrorPrefix, e.what());
    }
    catch (...)
    {
        postErrorMessage(audioThreadErrorPrefix, unknownErrorText);
    }
}

std::unique_ptr<PlexonProcessor_v5> PlexonBetaAudioProcessor::buildEngine()
{
    // Always mode 0; prepareToPlay applies the chosen resolution afterwards, so every engine
    // starts from the same state.
    auto engine = createEngine(0);
    // The links are registered on every new engine, so the editor's meters keep working after each
    // rebuild.
    engine->getInputMeter().addPeakLink(&inputMeterLink);
    engine->getCompressor().addActivityListener(QVLibrary::ValueListener::forTarget(activityLink));
    return engine;
}

void PlexonBetaAudioProcessor::installEngine(std::unique_ptr<PlexonProcessor_v5> engine)
{
    // Swapped under the callback lock for hosts that prepare while their audio thread still
    // calls in; the old engine is released after the lock.
    {
        const juce::ScopedLock lock(getCallbackLock());
        // After the swap, engine holds the old instance, or null on the first install.
        std::swap(chain, engine);
        processor = chain.get();
    }
    // Destroying the old engine outside the lock keeps the audio thread from waiting on that
    // teardown.
    engine.reset();
}

void PlexonBetaAudioProcessor::releaseResources()
{
}

void PlexonBetaAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processContained(buffer, false);
}

void PlexonBetaAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processContained(buffer, false);
}

void PlexonBetaAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processContained(buffer, true);
}

void PlexonBetaAudioProcessor::processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processContained(buffer, true);
}

template <typename Sample>
void PlexonBetaAudioProcessor::processContained(juce::AudioBuffer<Sample>& buffer, bool hostBypassed)
{
    const int numFrames = buffer.getNumSamples();
    // Before a successful preparation, or after a failed one, the host gets silence but the block
    // is still stamped for the editor.
    if (processor == nullptr || !engineReady)
    {
        buffer.clear();
        stampBlock(numFrames);
        return;
    }

    // Nothing may leave the audio callback: the host would terminate. The failed block is silent
    // and the next block starts afresh.
    try
    {
        syncParametersToChain(hostBypassed);
        // Denormals are flushed for the whole block, parameter sync included.
        const juce::ScopedNoDenormals noDenormals;
        if constexpr (std::is_same_v<Sample, float>)
            processFloat(buffer);
        else
            processDouble(buffer);
    }
    catch (const std::exception& e)
    {
        postErrorMessage(audioThreadErrorPrefix, e.what());
        buffer.clear();
    }
    catch (...)
    {
        postErrorMessage(audioThreadErrorPrefix, unknownErrorText);
        buffer.clear();
    }
    // Every block is stamped, failed ones too, so lastProcessTimeMs shows that the host is still
    // calling.
    stampBlock(numFrames);
}

void PlexonBetaAudioProcessor::processFloat(juce::AudioBuffer<float>& buffer)
{
    const int numChannels = buffer.getNumChannels();
    const int numFrames = buffer.getNumSamples();
    std::array<double*, numEngineChannels> channels{};

    // Iterates over the engine's channels, not the host's. If the host buffer has fewer channels,
    // the missing ones are fed zeros.
    for (int c = 0; c < processor->getNumOfChannels(); ++c)
    {
        auto& work = channelBuffers[static_cast<size_t>(c)];
        if (c < numChannels)
        {
            QV_ASSERT_TEXT(work.getDataSize() >= numFrames, "channelBuffer[c].getDataSize() >= numFrames",
                           "Invalid buffer setup: " << work.getDataSize());
            const float* in = buffer.getReadPointer(c);
            double* out = work.getData();
            // Float to double, with NaN and infinity replaced by 0.0.
            for (int n = 0; n < numFrames; ++n)
                out[n] = finiteOrSilence(in[n]);
        }
        else
        {
            QV_ASSERT_TEXT(work.getDataSize() >= numFrames, "channelBuffer[c].getDataSize() >= numFrames",
                           "Invalid channel buffer setup: " << work.getDataSize());
            work.clear(work.getSize());
        }
        channels[static_cast<size_t>(c)] = work.getData();
    }

    // The engine works in place on the double buffers, so channelBuffers hold the output
    // afterwards.
    feedEngine(channels.data(), numFrames);

    // Only channels that exist on both sides are written back; host channels beyond the engine's
    // count keep their input.
    const int numWritten = std::min(numChannels, processor->getNumOfChannels());
    for (int c = 0; c < numWritten; ++c)
    {
        const double* in = channelBuffers[static_cast<size_t>(c)].getData();
        float* out = buffer.getWritePointer(c); // also marks the channel as not clear
        for (int n = 0; n < numFrames; ++n)
            out[n] = static_cast<float>(in[n]);
    }
}

void PlexonBetaAudioProcessor::processDouble(juce::AudioBuffer<double>& buffer)
{
    const int numChannels = buffer.getNumChannels();
    const int numFrames = buffer.getNumSamples();
    // An empty block skips the engine entirely.
    if (numFrames <= 0)
        return;

    std::array<double*, numEngineChannels> channels{};
    for (int c = 0; c < processor->getNumOfChannels(); ++c)
    {
        if (c < numChannels)
        {
            // In place in the host's buffer.
            double* samples = buffer.getWritePointer(c);
            for (int n = 0; n < numFrames; ++n)
                samples[n] = finiteOrSilence(samples[n]);
            channels[static_cast<size_t>(c)] = samples;
        }
        else
        {
            auto& work = channelBuffers[static_cast<size_t>(c)];
            QV_ASSERT_TEXT(work.getDataSize() >= numFrames, "channelBuffer[c].getDataSize() >= numFrames",
                           "Invalid channel buffer setup: " << work.getDataSize());
            work.clear(work.getSize());
            channels[static_cast<size_t>(c)] = work.getData();
        }
    }
    feedEngine(channels.data(), numFrames);
}

void PlexonBetaAudioProcessor::feedEngine(double** channels, int numFrames)
{
    // The common case: the host's pointers go straight to the engine, with no copying.
    if (numFrames <= maxBlockSize)
    {
        processor->process(channels, numFrames);
        return;
    }

    // Equal segments where possible: 3000 frames run as 4 x 750, 2049 as 1024 + 1024 + 1.
    int segmentLength = numFrames;
    // Integer halving until the length fits; the last segment takes any remainder, so it may be
    // shorter.
    while (segmentLength > maxBlockSize)
        segmentLength /= 2;

    const int numChannels = processor->getNumOfChannels();
    // Copies the pointers so advancing them does not move the caller's channel pointers.
    for (int c = 0; c < numChannels; ++c)
        blockPointers[static_cast<size_t>(c)] = channels[c];
    for (int done = 0; done < numFrames;)
    {
        const int length = std::min(segmentLength, numFrames - done);
        processor->process(blockPointers.data(), length);
        for (int c = 0; c < numChannels; ++c)
            blockPointers[static_cast<size_t>(c)] += length;
        done += length;
    }
}

void PlexonBetaAudioProcessor::syncParametersToChain(bool hostBypassed)
{
    // Compare before setting: an unchanged value costs the engine nothing. A non-finite value
    // (only reachable through a crafted state) keeps the last good one.
    const float inputGain = inputGainValue->load(std::memory_order_relaxed);
    // The engine's double is narrowed before comparing, so a gain the engine stores exactly
    // matches the host's float and is not set again every block.
    if (std::isfinite(inputGain) && static_cast<float>(processor->getParameter(0)) != inputGain)
        processor->setParameterClamped(0, inputGain);

    const float outputGain = outputGainValue->load(std::memory_order_relaxed);
    if (std::isfinite(outputGain) && static_cast<float>(processor->getParameter(1)) != outputGain)
        processor->setParameterClamped(1, outputGain);

    // The host's own bypass uses the engine's bypass too, so the audio keeps the reported latency.
    const bool enabled = !hostBypassed && enableProcessingValue->load(std::memory_order_relaxed) != 0.0f;
    // Index 3 is the processing switch. A stored 0.0 means off, and anything else counts as on.
    if (enabled != (processor->getParameter(3) != 0.0))
        processor->setParameterClamped(3, enabled ? 1.0 : 0.0);

    // Reported every block, because a resolution change made during suspension may have altered
    // the latency.
    setLatencySamples(processor->getLatency());
}

void PlexonBetaAudioProcessor::stampBlock(int numFrames) noexcept
{
    // Relaxed order suffices: each value is read on its own and only for display.
    lastProcessTimeMs.store(juce::Time::currentTimeMillis(), std::memory_order_relaxed);
    lastBlockSize.store(numFrames, std::memory_order_relaxed);
}

bool PlexonBetaAudioProcessor::supportsDoublePrecisionProcessing() const
{
    return true;
}

double PlexonBetaAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool PlexonBetaAudioProcessor::acceptsMidi() const
{
    return false;
}

bool PlexonBetaAudioProcessor::producesMidi() const
{
    return false;
}

bool PlexonBetaAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* PlexonBetaAudioProcessor::createEditor()
{
    // The host owns the returned editor.
    return new PlexonBetaAudioProcessorEditor(*this);
}

bool PlexonBetaAudioProcessor::hasEditor() const
{
    return true;
}

int PlexonBetaAudioProcessor::getNumPrograms()
{
    return 1;
}

int PlexonBetaAudioProcessor::getCurrentProgram()
{
    return 0;
}

void PlexonBetaAudioProcessor::setCurrentProgram(int)
{
}

const juce::String PlexonBetaAudioProcessor::getProgramName(int)
{
    // VST3 hosts and validators reject a program without a name.
    return programName;
}

void PlexonBetaAudioProcessor::changeProgramName(int, const juce::String&)
{
}

void PlexonBetaAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    try
    {
        // copyState writes every parameter's current value into its PARAM child first.
        const auto state = parameters.copyState();
        // If no XML is produced, destData is left as it was.
        if (const auto xml = state.createXml())
            copyXmlToBinary(*xml, destData);
    }
    catch (const std::exception& e)
    {
        postErrorMessage(saveErrorPrefix, e.what());
    }
    catch (...)
    {
        postErrorMessage(saveErrorPrefix, unknownErrorText);
    }
}

void PlexonBetaAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Malformed, truncated or foreign data is ignored and the current parameters stay.
    try
    {
        const auto xml = getXmlFromBinary(data, sizeInBytes);
        // The tag check rejects state written by another plug-in or with another stateType.
        if (xml != nullptr && xml->hasTagName(parameters.state.getType()))
            parameters.replaceState(juce::ValueTree::fromXml(*xml));
    }
    catch (const std::exception& e)
    {
        postErrorMessage(loadErrorPrefix, e.what());
    }
    catch (...)
    {
        postErrorMessage(loadErrorPrefix, unknownErrorText);
    }
}

// Reached from any thread that sets a parameter. Only index 2, the resolution, rebuilds filters;
// the other parameters are left to syncParametersToChain.
void PlexonBetaAudioProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    // The gains and the processing switch reach the engine with the next block.
    if (parameterID != enableHighResolutionID || processor == nullptr)
        return;

    const bool highResolution = newValue != 0.0f; // NaN counts as on
    // Skips the rebuild when the engine already matches, as it does right after prepareToPlay has
    // applied the saved switch.
    if (highResolution == (processor->getParameter(2) == 1.0))
        return;

    // Rebuilding the filters re-initializes the engine: no block may run meanwhile.
    suspendProcessing(true);
    try
    {
        processor->setParameterClamped(2, highResolution ? 1.0 : 0.0);
        setLatencySamples(processor->getLatency());
    }
    catch (const std::exception& e)
    {
        postErrorMessage(audioThreadErrorPrefix, e.what());
    }
    catch (...)
    {
        postErrorMessage(audioThreadErrorPrefix, unknownErrorText);
    }
    // Runs on both success and failure, so a throw cannot leave processing suspended.
    suspendProcessing(false);
}

std::unique_ptr<QVLibrary::Lock> PlexonBetaAudioProcessor::getLock()
{
    // Wraps the callback lock, so anything holding this lock holds off processBlock.
    return std::make_unique<JuceLock>(getCallbackLock());
}

void PlexonBetaAudioProcessor::showErrorMessage(const juce::String& message, const juce::String& buttonText)
{
    if (message.isEmpty())
        return;
    // The asynchronous box returns at once and never blocks the message thread.
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, "Error", message, buttonText);
}

void PlexonBetaAudioProcessor::postErrorMessage(const char* prefix, const char* what) noexcept
{
    int expected = alertIdle;
    // Only the caller that moves idle to writing owns alertText. Others return at once, and their
    // error is dropped until the alert has been shown and a preparation resets the state.
    if (!alertState.compare_exchange_strong(expected, alertWriting, std::memory_order_acquire))
        return;

    // Truncates at the buffer's end; the alert only has to tell the user what went wrong.
    size_t length = 0;
    // Prefix and message are concatenated. At most size minus 1 bytes are copied, so the
    // terminator always fits, and a null part adds nothing.
    for (const char* part : {prefix, what})
        for (const char* p = part; p != nullptr && *p != '\0' && length + 1 < alertText.size(); ++p)
            alertText[length++] = *p;
    alertText[length] = '\0';

    // The release store publishes the finished text before the message thread's acquire load can
    // see pending.
    alertState.store(alertPending, std::memory_order_release);
    triggerAsyncUpdate();
}

void PlexonBetaAudioProcessor::handleAsyncUpdate()
{
    // Ignores stray updates, for example one triggered when no text is pending.
    if (alertState.load(std::memory_order_acquire) != alertPending)
        return;
    // The text is copied before the state becomes shown, because after that a preparation can
    // reset to idle and a new writer may overwrite alertText.
    const auto message = juce::String::fromUTF8(alertText.data());
    alertState.store(alertShown, std::memory_order_release);
    showErrorMessage(message, "OK");
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host's entry point. The host owns the instance, which uses the shared engine set-up.
    return new PlexonBetaAudioProcessor();
}
