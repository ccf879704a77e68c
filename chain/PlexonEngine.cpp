/*
 * Wraps a PlexonTopology in the Processor interface. Parameter indices go to the topology's gain
 * stages, to the bypass or to the loudness matcher, and the rebuilding indices re-initialize. In
 * process, each block is limited, copied as dry into the latency-compensated bypass and run
 * through the main chain. A non-finite result triggers recovery from the dry copy; otherwise the
 * block passes through optional loudness matching and the dry/processed crossfade. prepare sizes
 * the bypass and the matcher for the chain's latency and rate and, in low-latency mode, leaves a
 * silent warm-up pending for the first process call or runPendingWarmup. State shared by these
 * calls lives in Impl, and the loudness difference is published atomically for other threads.
 */
#include "PlexonEngine.h"

#include "BypassableGainProcessor.h"
#include "DynamicsProcessor.h"
#include "FiniteSamples.h"
#include "LatencyCompensatedBypass.h"
#include "LoudnessMatcher.h"
#include "PlexonAssert.h"
#include "PlexonTopology.h"
#include "PlexonTuning.h"
#include "ProcessingChain.h"
#include "SPPMLevelMeterProcessor.h"
#include "SampleVector.h"
#include "TruePeakSoftClipper.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

namespace plexon
{

namespace
{
// The bypass and warm-up buffers hold this many channels; each loop over them takes the smaller of
// this and the engine's channel count.
constexpr int numBypassChannels = LatencyCompensatedBypass::maxChannels;
// The warm-up runs whole blocks of this size, so it can pass warmupLength by up to 511 frames.
constexpr int warmupBlock = 512;
} // namespace

struct PlexonEngine::Impl
{
    PlexonTopology topology;
    LatencyCompensatedBypass bypass;
    SampleVector warmupBuffer[numBypassChannels];
    // prepare sets this in low-latency mode, and it is cleared just before the warm-up runs, so
    // the warm-up's own process calls cannot start another one.
    bool warmupPending = false;
    LoudnessMatcher loudnessMatcher;
    std::atomic<double> loudnessDifference {0.0}; // LU, for readers on other threads
    // Any non-empty block sets this; prepare and the warm-up reset it. It tells the loudness
    // matcher whether a carried-over difference may apply at once.
    bool playedSincePrepare = false;
};

// Six parameters, in index order inputGain, outputGain, resolution, processingEnabled,
// oversampling, matchLoudness, matching the header's enum values; the property list below must
// keep that order.
PlexonEngine::PlexonEngine(int numChannels, bool withStageMeters, bool withExtraInputMeter)
    : Processor(numChannels, 6), impl(std::make_unique<Impl>()), stageMeters(withStageMeters),
      extraInputMeter(withExtraInputMeter)
{
    using Props = ParameterProperties;
    const Props::Predicate always = [](const Props&, Controllable*) { return true; };
    // Names the two resolution values; any other value prints with six decimals.
    const Props::ValueToText resolutionText = [](const Props&, double value) -> std::string {
        if (value == 0.0)
            return "Low Latency";
        if (value == 1.0)
            return "Hiqh Resolution";
        char text[64];
        std::snprintf(text, sizeof(text), "%.6f", value);
        return text;
    };
    setParameterProperties({
        Props("", "", "dB", always, always, inputGainMin, inputGainMax, 0.001, 1.0),
        Props("", "", "dB", always, always, -30.0, 30.0, 0.001, 1.0),
        Props("", "", "", always, always, 0.0, 1.0, 1.0, 1.0, resolutionText),
        Props("", "", "", always, always, 0.0, 1.0, 1.0, 1.0),
        Props("", "", "", always, always, 0.0, 6.0, 1.0, 1.0),
        Props("", "", "", always, always, 0.0, 1.0, 1.0, 1.0),
    });
    // A chain exists from construction on, so getLatency, isAtRest and prepare have something to
    // ask before initialize replaces the whole topology.
    impl->topology.mainChain = std::make_unique<ProcessingChain>(numChannels);
}

PlexonEngine::~PlexonEngine() = default;

void PlexonEngine::initialize()
{
    PLEXON_ASSERT(getSampleRate() != 0, "No sample rate set before initialize()");
    PlexonTopology::Options options;
    options.numChannels = getNumOfChannels();
    options.sampleRate = getSampleRate();
    options.maxBlockSize = maxBlockSize;
    options.changeRampSeconds = changeRampSeconds;
    options.inputGainMinDb = inputGainMin;
    options.inputGainMaxDb = inputGainMax;
    options.stageMeters = stageMeters;
    options.extraInputMeter = extraInputMeter;
    impl->topology = PlexonTopology::build(options);
}

void PlexonEngine::applyTuning()
{
    auto& p = impl->topology;
    // inputGain is only filled in by PlexonTopology::build, so this catches tuning before
    // initialize.
    PLEXON_ASSERT(p.inputGain != nullptr, "The engine must be initialized before it is tuned");
    p.inputGain->setParameterClamped(BypassableGainProcessor::Parameter::enabled, 1.0);
    for (const auto& value : PlexonTuning::getValues())
        p.getTunedStage(value.stage).setParameterClamped(value.parameter, value.value);
    // Re-initializes once, after every tuned value is written, rather than once per value.
    reinitialize();
}

void PlexonEngine::setParameter(int index, double value)
{
    auto& p = impl->topology;
    switch (index)
    {
        case BlockParameter::inputGain:
            // Before initialize the stages are null; the value is then dropped and getParameter
            // reports 0.
            if (p.inputGain != nullptr)
                p.inputGain->setParameterClamped(BypassableGainProcessor::Parameter::gain, value);
            break;
        case BlockParameter::outputGain:
            if (p.clipper != nullptr)
                p.clipper->setParameterClamped(TruePeakSoftClipper::Parameter::outputGain, value);
            break;
        case RebuildParameter::resolution:
            // The mode is stored and handed to the topology, but it takes effect only with the
            // reinitialize that follows.
            setResolutionMode(static_cast<int>(value));
            reinitialize();
            break;
        case BlockParameter::processingEnabled:
            // Refreshes the bypass delay from the chain's current latency before switching. The
            // crossfade then uses a dry signal aligned with what the chain now delivers, also
            // after a rebuild changed that latency.
            impl->bypass.setLatency(p.mainChain->getLatency());
            impl->bypass.setProcessing(value != 0.0);
            break;
        case RebuildParameter::oversampling:
            p.selectOversampling(static_cast<int>(value));
            reinitialize();
            break;
        case BlockParameter::matchLoudness:
            // This flag only answers getParameter; the matcher keeps its own active state.
            loudnessMatchingOn = value != 0.0;
            impl->loudnessMatcher.setActive(loudnessMatchingOn);
            break;
        default: break;
    }
}

double PlexonEngine::getParameter(int index)
{
    auto& p = impl->topology;
    switch (index)
    {
        case BlockParameter::inputGain:
            return p.inputGain != nullptr ? p.inputGain->getParameter(BypassableGainProcessor::Parameter::gain) : 0.0;
        case BlockParameter::outputGain:
            return p.clipper != nullptr ? p.clipper->getParameter(TruePeakSoftClipper::Parameter::outputGain) : 0.0;
        case RebuildParameter::resolution: return resolutionMode;
        case BlockParameter::processingEnabled: return impl->bypass.isProcessing() ? 1.0 : 0.0;
        case RebuildParameter::oversampling: return p.getOversampling();
        case BlockParameter::matchLoudness: return loudnessMatchingOn ? 1.0 : 0.0;
        default: return 0.0;
    }
}

void PlexonEngine::setResolutionMode(int mode)
{
    resolutionMode = mode;
    // Both copies are needed: prepare reads the engine's copy to decide on a warm-up, and the
    // topology's copy picks the filter realisations.
    impl->topology.setResolutionMode(mode);
}

int PlexonEngine::getLatency()
{
    return impl->topology.mainChain->getLatency();
}

bool PlexonEngine::isAtRest() const
{
    return impl->topology.mainChain->isAtRest();
}

SPPMLevelMeterProcessor& PlexonEngine::getInputMeter()
{
    PLEXON_ASSERT(impl->topology.inputMeter != nullptr, "The engine has not been initialized");
    return *impl->topology.inputMeter;
}

DynamicsProcessor& PlexonEngine::getCompressor()
{
    PLEXON_ASSERT(impl->topology.compressor != nullptr, "The engine has not been initialized");
    return *impl->topology.compressor;
}

DynamicsProcessor& PlexonEngine::getHarmonicsDynamics(int stage)
{
    PLEXON_ASSERT(stage >= 0 && stage < 2 && impl->topology.harmonicsDynamics[stage] != nullptr,
              "No harmonics dynamics stage " << stage);
    return *impl->topology.harmonicsDynamics[stage];
}

double PlexonEngine::getLoudnessDifference() const noexcept
{
    // Relaxed ordering suffices: a single double is published, with no other data depending on it.
    return impl->loudnessDifference.load(std::memory_order_relaxed);
}

bool PlexonEngine::hasLoudnessMeasurement() const noexcept
{
    return impl->loudnessMatcher.hasMeasurement();
}

void PlexonEngine::continueLoudnessMatchingFrom(double differenceLu) noexcept
{
    auto& p = *impl;
    // Before the first block since prepare, the carried difference applies at once; after it, the
    // matcher ramps. The published value changes only once a measurement exists.
    p.loudnessMatcher.continueFrom(differenceLu, !p.playedSincePrepare);
    if (p.loudnessMatcher.hasMeasurement())
        p.loudnessDifference.store(p.loudnessMatcher.getDifference(), std::memory_order_relaxed);
}

void PlexonEngine::prepare()
{
    auto& p = *impl;
    auto& mainChain = *p.topology.mainChain;
    const double sampleRate = getSampleRate();
    // Always re-run the chain's initialization, also at an unchanged rate: a prepare after a
    // structural change (resolution, oversampling) must rebuild every stage and its latency.
    if (mainChain.getSampleRate() != sampleRate)
        mainChain.setSampleRate(sampleRate);
    else
        mainChain.reinitialize();

    const int channels = std::min(getNumOfChannels(), numBypassChannels);
    // The ramp is in samples, e.g. 0.02 s at 44.1 kHz rounds to 882. The bypass delay equals the
    // chain latency as read after the re-initialization above, so it reflects any rebuild.
    p.bypass.prepare(channels, mainChain.getLatency(), maxBlockSize,
                     static_cast<int>(std::lround(changeRampSeconds * sampleRate)));
    if (resolutionMode == lowLatency)
    {
        // 0.1 s of silence, e.g. 4410 samples at 44.1 kHz, run as nine 512-frame blocks (4608
        // frames).
        warmupLength = static_cast<int>(0.1 * sampleRate);
        for (auto& buffer : p.warmupBuffer)
            buffer.resize(warmupBlock);
    }
    // High-resolution mode gets no warm-up, and this also cancels one left pending by an earlier
    // prepare.
    p.warmupPending = resolutionMode == lowLatency;
    // A new preparation keeps the level already matched rather than starting loud.
    const bool carryMatch = p.loudnessMatcher.isActive() && p.loudnessMatcher.hasMeasurement();
    // Read before the matcher's prepare, so the carried value is the one measured so far.
    const double matchedDifference = p.loudnessMatcher.getDifference();
    p.loudnessMatcher.prepare(sampleRate, channels);
    if (carryMatch)
        p.loudnessMatcher.continueFrom(matchedDifference, true);
    p.playedSincePrepare = false;
}

void PlexonEngine::runWarmup()
{
    auto& p = *impl;
    double* warmupChannels[numBypassChannels] = {};
    const int channels = std::min(getNumOfChannels(), numBypassChannels);
    int count = 0;
    // Runs at least one block, then repeats until warmupLength samples have passed.
    do
    {
        for (int c = 0; c < channels; ++c)
        {
            p.warmupBuffer[c].resize(warmupBlock);
            // Cleared every round because process overwrote the buffer with the previous block's
            // output.
            p.warmupBuffer[c].clear(warmupBlock);
            warmupChannels[c] = p.warmupBuffer[c].getData();
        }
        // Goes through the full process path, bypass and matcher included; warmupPending is
        // already false, so no second warm-up starts.
        process(warmupChannels, warmupBlock);
        count += warmupBlock;
    } while (count < warmupLength);

    // The warm-up belongs to the preparation: settings the owner makes before the first real block
    // apply from its first sample, as they do without a warm-up.
    p.bypass.settle();
    p.topology.inputGain->settleRamp();
    p.topology.clipper->settleOutputGainRamp();
    // The silent blocks set this flag; resetting it lets a carried loudness difference still apply
    // at once to the first real block.
    p.playedSincePrepare = false;
}

void PlexonEngine::limitInput(double** buffers, int numFrames) const
{
    // Every engine channel is limited, not only those the bypass covers. For example, 40.0 becomes
    // 31.62 and -1e300 becomes -31.62.
    const int channels = getNumOfChannels();
    for (int c = 0; c < channels; ++c)
    {
        double* samples = buffers[c];
        for (int n = 0; n < numFrames; ++n)
        {
            const double x = samples[n];
            // NaN fails both comparisons and becomes 0; infinities take the limit.
            samples[n] = x >= -maxInputLevel ? (x <= maxInputLevel ? x : maxInputLevel)
                                             : (x < -maxInputLevel ? -maxInputLevel : 0.0);
        }
    }
}

bool PlexonEngine::isFinite(double** buffers, int numFrames) const
{
    bool finite = true;
    // One non-finite sample in any channel fails the whole block.
    for (int c = 0; c < getNumOfChannels(); ++c)
        finite &= allFinite(buffers[c], numFrames);
    return finite;
}

void PlexonEngine::restartAfterFault()
{
    // Clears every stage's state (and allocates: the FIR designs are redone). No warm-up: it would
    // feed silence through the bypass delays, and the crossfade from the dry signal already hides
    // the chain's start.
    impl->topology.mainChain->reinitialize();
}

void PlexonEngine::runPendingWarmup()
{
    // Does something only after a low-latency prepare, and at most once per prepare.
    if (!impl->warmupPending)
        return;
    impl->warmupPending = false;
    runWarmup();
}

void PlexonEngine::process(double** buffers, int numFrames)
{
    preProcess(buffers, numFrames);
    auto& p = *impl;

    // A zero-frame call leaves the warm-up pending for the next block that has frames.
    if (numFrames > 0 && p.warmupPending)
    {
        // Cleared first, because runWarmup calls process itself.
        p.warmupPending = false;
        runWarmup();
    }

    // Limiting comes before the dry capture, so the bypass carries the limited signal too.
    limitInput(buffers, numFrames);
    // The dry copy is taken before the chain overwrites the buffers in place, delayed by the chain
    // latency so it lines up with the processed output.
    p.bypass.captureDry(buffers, numFrames, p.topology.mainChain->getLatency());
    p.topology.mainChain->process(buffers, numFrames);

    // A fault block skips the loudness matcher, so no non-finite value reaches its measurement.
    if (!isFinite(buffers, numFrames))
    {
        // The dry block stands in, and the restarted chain fades in from it.
        restartAfterFault();
        p.bypass.replaceWithDry(buffers, numFrames);
    }
    else
    {
        // While idle, the matcher is skipped entirely and the published difference keeps its last
        // value.
        if (!p.loudnessMatcher.isIdle())
        {
            // Measured against the dry signal as it leaves the bypass delay, aligned with the
            // processed one; the crossfade then mixes the lowered processed signal.
            const int channels = std::min(getNumOfChannels(), numBypassChannels);
            const double* dry[numBypassChannels] = {};
            for (int c = 0; c < channels; ++c)
                dry[c] = p.bypass.getDry(c);
            p.loudnessMatcher.process(dry, buffers, numFrames);
            p.loudnessDifference.store(p.loudnessMatcher.getDifference(), std::memory_order_relaxed);
        }
        p.bypass.mixWithDry(buffers, numFrames);
    }

    // Once set, this stays true until the next prepare or warm-up.
    p.playedSincePrepare = p.playedSincePrepare || numFrames > 0;
    postProcess(buffers, numFrames);
}

} // namespace plexon
