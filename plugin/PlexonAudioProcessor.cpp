#include "PlexonAudioProcessor.h"

#include "DynamicsProcessor.h"
#include "JuceLock.h"
#include "NonAutomatableBoolParameter.h"
#include "PlexonAssert.h"
#include "PlexonEditor.h"
#include "PlexonEngineSetup.h"
#include "PlexonParameters.h"
#include "SPPMLevelMeterProcessor.h"
#include "ScopedFlushToZero.h"
#include "StoredStateParser.h"

#include <fftw3.h>

#if JUCE_LINUX || JUCE_BSD
    #include <sys/resource.h>
    #include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

using plexon::PlexonEngine;
using plexon::PlexonEngineSetup;
using plexon::PlexonParameters;
using EngineParameter = PlexonEngine::BlockParameter;

namespace
{
const char* const listenedParameterIds[] = {PlexonParameters::enableHighResolutionId, PlexonParameters::inputGainId,
                                            PlexonParameters::outputGainId, PlexonParameters::enableProcessingId};

const char* const audioThreadErrorPrefix = "Exception in audio thread: ";
const char* const initErrorPrefix = "Exception on init: ";
const char* const saveErrorPrefix = "Exception on saving the state: ";
const char* const loadErrorPrefix = "Exception on loading the state: ";
const char* const refusedStatePrefix = "ignored a stored state that the plug-in did not write: ";
const char* const resolutionErrorPrefix = "Exception on changing the resolution: ";
const char* const unknownErrorText = "unknown error";
const char* const stateParameterTag = "PARAM";
constexpr int workerNiceness = 10;

std::unique_ptr<PlexonEngine> createSharedEngine(int resolutionMode)
{
    return PlexonEngineSetup::createEngine(resolutionMode);
}

// FFTW's planner is one per process, shared with every other user of the library in the host
// (other plug-ins, other copies of the engine), and the engine's own planning lock covers only
// this module. Engines are now also built on a worker thread, so FFTW is asked to lock its
// planner itself, once, before this module plans anything.
void makeFftwPlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once(once, [] { fftw_make_planner_thread_safe(); });
}

// A stored parameter value as the parameter's plain value: the text (null when none was stored)
// must be a whole finite number inside the parameter's range, anything else gives the parameter's
// default.
float storedValueOrDefault(const juce::RangedAudioParameter& parameter, const std::string* stored)
{
    const float fallback = parameter.convertFrom0to1(parameter.getDefaultValue());
    if (stored == nullptr)
        return fallback;
    // from_chars reads the same in every locale a host may have set.
    const auto text = juce::String::fromUTF8(stored->c_str()).trim().toStdString();
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const auto range = parameter.getNormalisableRange();
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)
        || value < range.start || value > range.end)
        return fallback;
    return static_cast<float>(value);
}

// The rate in an alert text: "44100", "22050.5".
std::string formatRate(double sampleRate)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", sampleRate);
    return text;
}
} // namespace

PlexonAudioProcessor::PlexonAudioProcessor() : PlexonAudioProcessor(createSharedEngine)
{
}

PlexonAudioProcessor::PlexonAudioProcessor(EngineFactory engineFactory)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, juce::Identifier(stateType), createParameterLayout()),
      errors([this](const juce::String& message) { showErrorMessage(message, "OK"); }),
      createEngine(engineFactory)
{
    makeFftwPlannerThreadSafe();
    inputGainValue = parameters.getRawParameterValue(PlexonParameters::inputGainId);
    outputGainValue = parameters.getRawParameterValue(PlexonParameters::outputGainId);
    enableProcessingValue = parameters.getRawParameterValue(PlexonParameters::enableProcessingId);
    matchLoudnessValue = parameters.getRawParameterValue(PlexonParameters::matchLoudnessId);

    // The factory is the plug-in's entry point for the host: a failure leaves a plug-in that
    // outputs silence and says why, rather than an exception through the host's factory call.
    // Hosts ask for the latency before they prepare (and some render with that answer), so the
    // engine is set up once at the most common rate for a provisional value; the audio waits for
    // a preparation.
    try
    {
        auto engine = buildEngine();
        PlexonEngineSetup::Settings settings;
        settings.sampleRate = provisionalLatencySampleRate;
        PlexonEngineSetup::prepare(*engine, settings);
        setLatencySamples(engine->getLatency());
    }
    catch (const std::exception& e)
    {
        errors.post(initErrorPrefix, e.what());
    }
    catch (...)
    {
        errors.post(initErrorPrefix, unknownErrorText);
    }

    for (const auto* id : listenedParameterIds)
        parameters.addParameterListener(id, this);
}

PlexonAudioProcessor::~PlexonAudioProcessor()
{
    stopWorker();
    for (const auto* id : listenedParameterIds)
        parameters.removeParameterListener(id, this);
}

juce::AudioProcessorValueTreeState::ParameterLayout PlexonAudioProcessor::createParameterLayout()
{
    using juce::AudioParameterFloatAttributes;
    using juce::AudioProcessorParameter;
    const juce::NormalisableRange<float> gainRange(static_cast<float>(PlexonParameters::minGainDb),
                                                   static_cast<float>(PlexonParameters::maxGainDb), 0.0f, 1.0f, false);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{PlexonParameters::inputGainId, 1}, "Input Gain", gainRange, 0.0f,
        AudioParameterFloatAttributes().withLabel("dB").withCategory(AudioProcessorParameter::inputGain)));
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{PlexonParameters::outputGainId, 1}, "Output Gain", gainRange, 0.0f,
        AudioParameterFloatAttributes().withLabel("dB").withCategory(AudioProcessorParameter::outputGain)));
    layout.add(std::make_unique<juce::AudioParameterBool>(
        juce::ParameterID{PlexonParameters::enableProcessingId, 1}, "Enable Processing", true));
    layout.add(std::make_unique<NonAutomatableBoolParameter>(
        juce::ParameterID{PlexonParameters::enableHighResolutionId, 1}, "Enable High Resolution", false));
    // Last, so that the parameters sessions already know keep their indices (LV2 ports, hosts
    // that address parameters by index).
    layout.add(std::make_unique<juce::AudioParameterBool>(
        juce::ParameterID{PlexonParameters::matchLoudnessId, 1}, "Match Loudness", false));
    return layout;
}

const juce::String PlexonAudioProcessor::getName() const
{
    return pluginName;
}

void PlexonAudioProcessor::prepareToPlay(double sampleRate, int)
{
    // A new preparation may show a new error.
    errors.rearm();

    // Every preparation starts from a freshly built engine, prepared through the set-up the
    // offline renderer uses too (low latency, host rate, resolution, parameters), so that after any
    // preparation the plug-in's output is the renderer's for the same input, bit for bit. Any
    // build still under way for an earlier preparation is dropped.
    std::unique_ptr<EngineBundle> dropped[2];
    int resolution = 0;
    {
        const std::lock_guard lock(exchangeMutex);
        ++preparation;
        preparedSampleRate = 0.0;
        dropped[0] = std::move(pending);
        dropped[1] = std::move(retired);
        pendingReady.store(false, std::memory_order_relaxed);
        resolution = requestedResolution.load();
        bundleResolution = resolution;
    }

    std::unique_ptr<EngineBundle> bundle;
    try
    {
        if (PlexonEngineSetup::isSupportedSampleRate(sampleRate))
        {
            bundle = buildBundle(sampleRate, resolution);
        }
        else
        {
            bundle = std::make_unique<EngineBundle>();
            if (sampleRate != unsupportedRateAlerted)
            {
                unsupportedRateAlerted = sampleRate;
                const auto text = "The host rate of " + formatRate(sampleRate) + " Hz is outside the supported "
                                  + formatRate(PlexonEngineSetup::minSampleRate) + " to "
                                  + formatRate(PlexonEngineSetup::maxSampleRate)
                                  + " Hz; the audio passes through unprocessed.";
                errors.post("", text.c_str());
            }
        }
    }
    catch (const std::exception& e)
    {
        errors.post(audioThreadErrorPrefix, e.what());
    }
    catch (...)
    {
        errors.post(audioThreadErrorPrefix, unknownErrorText);
    }

    const int latency = bundle != nullptr ? bundle->latency : 0;
    const bool engineRuns = bundle != nullptr && bundle->engine != nullptr;
    // Swapped under the callback lock for hosts that prepare while their audio thread still
    // calls in (the audio thread reports the latency under it too); the old engine is released
    // after the lock.
    {
        const juce::ScopedLock lock(getCallbackLock());
        std::swap(active, bundle);
        setLatencySamples(latency);
    }
    bundle.reset();

    if (engineRuns)
    {
        {
            const std::lock_guard lock(exchangeMutex);
            preparedSampleRate = sampleRate;
        }
        startWorker();
        // A resolution change that arrived during the build.
        workerWakeUp.release();
    }
}

std::unique_ptr<PlexonEngine> PlexonAudioProcessor::buildEngine()
{
    auto engine = createEngine(PlexonEngine::lowLatency);
    engine->getInputMeter().addPeakLink(&inputMeterLink);
    engine->getCompressor().addActivityListener(plexon::ValueListener::forTarget(activityLink));
    return engine;
}

std::unique_ptr<PlexonAudioProcessor::EngineBundle> PlexonAudioProcessor::buildBundle(double sampleRate,
                                                                                             int resolutionMode)
{
    auto bundle = std::make_unique<EngineBundle>();
    bundle->engine = buildEngine();
    auto& engine = *bundle->engine;
    PlexonEngineSetup::Settings settings;
    settings.sampleRate = sampleRate;
    settings.resolutionMode = resolutionMode;
    PlexonEngineSetup::prepare(engine, settings);
    syncParametersToChain(engine, false);
    engine.runPendingWarmup();

    bundle->latency = engine.getLatency();
    bundle->resolutionMode = resolutionMode;
    return bundle;
}

void PlexonAudioProcessor::startWorker()
{
    if (!worker.joinable())
        worker = std::thread([this] { runWorker(); });
}

void PlexonAudioProcessor::stopWorker()
{
    if (!worker.joinable())
        return;
    workerStopping.store(true);
    workerWakeUp.release();
    worker.join();
}

void PlexonAudioProcessor::runWorker()
{
#if JUCE_LINUX || JUCE_BSD
    // Building an engine takes milliseconds of CPU: at a lower priority it never takes a core
    // from the host's audio or interface threads, whatever scheduling the host gives them.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), workerNiceness);
#endif
    for (;;)
    {
        workerWakeUp.acquire();
        std::unique_ptr<EngineBundle> old;
        double sampleRate = 0.0;
        uint64_t buildFor = 0;
        int resolution = 0;
        {
            const std::lock_guard lock(exchangeMutex);
            old = std::move(retired);
            sampleRate = preparedSampleRate;
            buildFor = preparation;
            resolution = requestedResolution.load();
            if (sampleRate <= 0.0 || resolution == bundleResolution)
                resolution = -1;
        }
        old.reset();
        if (workerStopping.load())
            return;
        if (resolution < 0)
            continue;

        std::unique_ptr<EngineBundle> bundle;
        try
        {
            bundle = buildBundle(sampleRate, resolution);
        }
        catch (const std::exception& e)
        {
            errors.post(resolutionErrorPrefix, e.what());
        }
        catch (...)
        {
            errors.post(resolutionErrorPrefix, unknownErrorText);
        }
        if (bundle == nullptr)
            continue;

        // Publish unless a preparation came in between; a bundle the audio thread has not taken
        // yet is replaced. Whatever is replaced is freed here, outside the lock.
        {
            const std::lock_guard lock(exchangeMutex);
            if (buildFor == preparation)
            {
                std::swap(pending, bundle);
                bundleResolution = resolution;
                pendingReady.store(true, std::memory_order_release);
            }
            old = std::move(retired);
        }
        bundle.reset();
        old.reset();
        // The request may have changed again while building.
        if (requestedResolution.load() != resolution)
            workerWakeUp.release();
    }
}

void PlexonAudioProcessor::adoptPendingBundle() noexcept
{
    if (!pendingReady.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(exchangeMutex, std::try_to_lock);
    // The old bundle may only be handed back while the worker has freed the one before.
    if (!lock.owns_lock() || pending == nullptr || retired != nullptr)
        return;
    retired = std::move(active);
    active = std::move(pending);
    pendingReady.store(false, std::memory_order_relaxed);
    lock.unlock();
    workerWakeUp.release();
}

void PlexonAudioProcessor::releaseResources()
{
}

void PlexonAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processContained(buffer, false);
}

void PlexonAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processContained(buffer, false);
}

void PlexonAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processContained(buffer, true);
}

void PlexonAudioProcessor::processBlockBypassed(juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processContained(buffer, true);
}

template <typename Sample>
void PlexonAudioProcessor::processContained(juce::AudioBuffer<Sample>& buffer, bool hostBypassed)
{
    const int numFrames = buffer.getNumSamples();
    // The hosts' wrappers already hold the callback lock here (it is recursive); a caller that
    // does not may meet a preparation holding it, and then gets silence rather than a wait.
    const juce::GenericScopedTryLock<juce::CriticalSection> callbackLock(getCallbackLock());
    if (!callbackLock.isLocked())
    {
        buffer.clear();
        stampBlock(numFrames);
        return;
    }

    adoptPendingBundle();
    if (active == nullptr)
    {
        buffer.clear();
        stampBlock(numFrames);
        return;
    }
    if (active->engine == nullptr)
    {
        setLatencySamples(0);
        stampBlock(numFrames);
        return;
    }

    // Nothing may leave the audio callback: the host would terminate. The failed block is silent
    // and the next block starts afresh.
    try
    {
        syncParametersToChain(*active->engine, hostBypassed);
        setLatencySamples(active->engine->getLatency());
        const plexon::ScopedFlushToZero flushToZero; // as the renderer runs the engine
        processSegments(buffer, *active);
        loudnessDifference.store(active->engine->getLoudnessDifference(), std::memory_order_relaxed);
        if (active->engine->hasLoudnessMeasurement())
            matchedLoudnessDifference.store(active->engine->getLoudnessDifference(), std::memory_order_relaxed);
    }
    catch (const std::exception& e)
    {
        errors.post(audioThreadErrorPrefix, e.what());
        buffer.clear();
    }
    catch (...)
    {
        errors.post(audioThreadErrorPrefix, unknownErrorText);
        buffer.clear();
    }
    stampBlock(numFrames);
}

template <typename Sample>
void PlexonAudioProcessor::processSegments(juce::AudioBuffer<Sample>& buffer, EngineBundle& bundle)
{
    // Fixed segments of the engine's block size, whatever the host's block: the engine's output
    // does not depend on how its input is split, and the work buffers never grow.
    const int numChannels = buffer.getNumChannels();
    std::array<Sample*, numEngineChannels> outputs{};
    const int numOutputs = std::min(numChannels, numEngineChannels);
    for (int c = 0; c < numOutputs; ++c)
        outputs[static_cast<size_t>(c)] = buffer.getWritePointer(c); // also marks the channel as not clear
    bundle.segmenter.process(*bundle.engine, buffer.getArrayOfReadPointers(), numChannels, outputs.data(), numOutputs,
                             buffer.getNumSamples());
}

void PlexonAudioProcessor::syncParametersToChain(PlexonEngine& engine, bool hostBypassed)
{
    // Compare before setting: an unchanged value costs the engine nothing. A non-finite value
    // (a host that sets one) keeps the last good gain and the switch's default.
    const float inputGain = inputGainValue->load(std::memory_order_relaxed);
    if (std::isfinite(inputGain) && static_cast<float>(engine.getParameter(EngineParameter::inputGain)) != inputGain)
        engine.setParameterClamped(EngineParameter::inputGain, inputGain);

    const float outputGain = outputGainValue->load(std::memory_order_relaxed);
    if (std::isfinite(outputGain) && static_cast<float>(engine.getParameter(EngineParameter::outputGain)) != outputGain)
        engine.setParameterClamped(EngineParameter::outputGain, outputGain);

    // The host's own bypass uses the engine's bypass too, so the audio keeps the reported latency.
    const float enableProcessing = enableProcessingValue->load(std::memory_order_relaxed);
    const bool enabled = !hostBypassed && (!std::isfinite(enableProcessing) || enableProcessing >= 0.5f);
    if (enabled != (engine.getParameter(EngineParameter::processingEnabled) != 0.0))
        engine.setParameterClamped(EngineParameter::processingEnabled, enabled ? 1.0 : 0.0);

    // Loudness matching stays on under the host's bypass: the bypass passes the dry signal
    // anyway, and switching back then compares at the loudness already measured.
    const float matchLoudness = matchLoudnessValue->load(std::memory_order_relaxed);
    const bool matching = std::isfinite(matchLoudness) && matchLoudness >= 0.5f;
    if (matching != (engine.getParameter(EngineParameter::matchLoudness) != 0.0))
    {
        engine.setParameterClamped(EngineParameter::matchLoudness, matching ? 1.0 : 0.0);
        if (matching)
            engine.continueLoudnessMatchingFrom(matchedLoudnessDifference.load(std::memory_order_relaxed));
    }
}

void PlexonAudioProcessor::stampBlock(int numFrames) noexcept
{
    lastProcessTimeMs.store(juce::Time::currentTimeMillis(), std::memory_order_relaxed);
    lastBlockSize.store(numFrames, std::memory_order_relaxed);
}

bool PlexonAudioProcessor::supportsDoublePrecisionProcessing() const
{
    return true;
}

double PlexonAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool PlexonAudioProcessor::acceptsMidi() const
{
    return false;
}

bool PlexonAudioProcessor::producesMidi() const
{
    return false;
}

bool PlexonAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* PlexonAudioProcessor::createEditor()
{
    return new PlexonEditor(*this);
}

bool PlexonAudioProcessor::hasEditor() const
{
    return true;
}

int PlexonAudioProcessor::getNumPrograms()
{
    return 1;
}

int PlexonAudioProcessor::getCurrentProgram()
{
    return 0;
}

void PlexonAudioProcessor::setCurrentProgram(int)
{
}

const juce::String PlexonAudioProcessor::getProgramName(int)
{
    // VST3 hosts and validators reject a program without a name.
    return programName;
}

void PlexonAudioProcessor::changeProgramName(int, const juce::String&)
{
}

void PlexonAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    try
    {
        // copyState writes every parameter's current value into its PARAM child first. A value a
        // host made non-finite is saved as the parameter's default, so no session stores NaN.
        auto state = parameters.copyState();
        for (auto child : state)
            if (auto* parameter = parameters.getParameter(child.getProperty("id").toString()))
                if (!std::isfinite(static_cast<double>(child.getProperty("value"))))
                    child.setProperty("value", parameter->convertFrom0to1(parameter->getDefaultValue()), nullptr);
        if (const auto xml = state.createXml())
            copyXmlToBinary(*xml, destData);
    }
    catch (const std::exception& e)
    {
        errors.post(saveErrorPrefix, e.what());
    }
    catch (...)
    {
        errors.post(saveErrorPrefix, unknownErrorText);
    }
}

void PlexonAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Only the form getStateInformation writes is read, by a parser of that form alone, so no XML
    // parser ever sees foreign markup. Anything else (damaged, truncated, oversized, foreign or
    // built to harm) is refused whole: not one parameter changes, and the refusal is logged. Of a
    // state that is read, every parameter takes its stored value if that is a finite number
    // inside its range and its default otherwise.
    try
    {
        if (data == nullptr || sizeInBytes <= 0)
            return;
        if (sizeInBytes > maxStateBytes)
        {
            logRefusedState("larger than " + std::to_string(maxStateBytes) + " bytes");
            return;
        }
        const auto stored = StoredStateParser::parse(data, static_cast<size_t>(sizeInBytes), stateType);
        if (!stored.isAccepted())
        {
            logRefusedState(stored.refusal);
            return;
        }

        juce::ValueTree state(parameters.state.getType());
        for (auto* parameter : getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            if (ranged == nullptr)
                continue;
            // The last of repeated entries counts.
            const std::string id = ranged->getParameterID().toStdString();
            const std::string* value = nullptr;
            for (const auto& entry : stored.values)
                if (entry.id == id)
                    value = &entry.value;
            juce::ValueTree child(stateParameterTag);
            child.setProperty("id", ranged->getParameterID(), nullptr);
            child.setProperty("value", storedValueOrDefault(*ranged, value), nullptr);
            state.appendChild(child, nullptr);
        }
        parameters.replaceState(state);
    }
    catch (const std::exception& e)
    {
        errors.post(loadErrorPrefix, e.what());
    }
    catch (...)
    {
        errors.post(loadErrorPrefix, unknownErrorText);
    }
}

void PlexonAudioProcessor::logRefusedState(const std::string& reason)
{
    juce::Logger::writeToLog(juce::String(pluginName) + ": " + refusedStatePrefix
                             + juce::String::fromUTF8(reason.c_str()));
}

void PlexonAudioProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    // The gains and the two switches reach the engine with the next block. The resolution
    // is rebuilt on the worker, whichever thread delivered the change (often the audio thread);
    // a non-finite value is no request.
    if (parameterID != PlexonParameters::enableHighResolutionId || !std::isfinite(newValue))
        return;
    requestedResolution.store(newValue >= 0.5f ? 1 : 0);
    workerWakeUp.release();
}

std::unique_ptr<plexon::Lock> PlexonAudioProcessor::getLock()
{
    return std::make_unique<JuceLock>(getCallbackLock());
}

juce::String PlexonAudioProcessor::takeUnshownErrorMessage()
{
    return std::exchange(unshownErrorMessage, {});
}

void PlexonAudioProcessor::showErrorMessage(const juce::String& message, const juce::String&)
{
    if (message.isEmpty())
        return;
    juce::Logger::writeToLog(juce::String(pluginName) + ": " + message);
    if (auto* editor = dynamic_cast<PlexonEditor*>(getActiveEditor()))
        editor->showErrorMessage(message);
    else
        unshownErrorMessage = message;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PlexonAudioProcessor();
}
