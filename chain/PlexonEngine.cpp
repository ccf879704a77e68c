#include "PlexonEngine.h"

#include "BassSplitProcessor.h"
#include "BypassableGainProcessor.h"
#include "DelayLine.h"
#include "DynamicsProcessor.h"
#include "HPFBiquadProcessor.h"
#include "HarmonicsProcessor.h"
#include "IirOrLinearPhaseFilter.h"
#include "LSFBiquadProcessor.h"
#include "LinearRamp.h"
#include "LoudnessMatcher.h"
#include "MSProcessor.h"
#include "MultimodeResamplingProcessor.h"
#include "PlexonAssert.h"
#include "PlexonTuning.h"
#include "ProcessingChain.h"
#include "SPPMLevelMeterProcessor.h"
#include "SampleVector.h"
#include "ShapingFilters.h"
#include "TransientDesigner.h"
#include "TruePeakDeExpander.h"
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
constexpr int numBypassChannels = 2;
constexpr int warmupBlock = 512;
using Resampler = MultimodeResamplingProcessor::Parameter;
} // namespace

// Stages are owned by the chains (and the chains by this part); the pointers below only route
// parameters to them after they were handed over.
struct PlexonEngine::Impl
{
    DelayLine bypassDelay[numBypassChannels];
    SampleVector bypassBuffer[numBypassChannels];
    SampleVector warmupBuffer[numBypassChannels];
    bool warmupPending = false;
    LinearRamp wetMix; // 1 processed, 0 dry
    LoudnessMatcher loudnessMatcher;
    std::atomic<double> loudnessDifference {0.0}; // LU, for readers on other threads

    std::unique_ptr<ProcessingChain> mainChain;
    ProcessingChain* innerChain = nullptr;         // owned by resampler
    std::unique_ptr<IirOrLinearPhaseFilter> sidechainFilter; // the compressor only refers to it

    BypassableGainProcessor* inputGain = nullptr;
    SPPMLevelMeterProcessor* inputMeter = nullptr;
    SPPMLevelMeterProcessor* inputMeter2 = nullptr;
    MultimodeResamplingProcessor* resampler = nullptr;
    IirOrLinearPhaseFilter* shapingEqFilter = nullptr;
    TwoSectionBiquadFilter* shapingEq = nullptr;
    TruePeakDeExpander* deExpander = nullptr;
    BassSplitProcessor* bassSplit = nullptr;
    TransientDesigner* transientDesigner = nullptr;
    DynamicsProcessor* compressor = nullptr;
    LSFBiquadProcessor* sidechainShelf = nullptr;
    HarmonicsProcessor* harmonics[2] = {};
    DynamicsProcessor* harmonicsDynamics[2] = {};
    IirOrLinearPhaseFilter* harmonicsShaper[2] = {};
    TwoSectionBiquadFilter* harmonicsShaperFilter[2] = {};
    TruePeakSoftClipper* clipper = nullptr;
};

PlexonEngine::PlexonEngine(int numChannels, bool withStageMeters, bool withExtraInputMeter)
    : Processor(numChannels, 6), impl(std::make_unique<Impl>()), stageMeters(withStageMeters),
      extraInputMeter(withExtraInputMeter)
{
    using Props = ParameterProperties;
    const Props::Predicate always = [](const Props&, Controllable*) { return true; };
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
    impl->mainChain = std::make_unique<ProcessingChain>(numChannels);
}

PlexonEngine::~PlexonEngine() = default;

void PlexonEngine::initialize()
{
    PLEXON_ASSERT(getSampleRate() != 0, "No sample rate set before initialize()");
    auto& p = *impl;
    const int channels = getNumOfChannels();
    const double sampleRate = getSampleRate();

    p.mainChain = std::make_unique<ProcessingChain>(channels);
    p.mainChain->setSampleRate(sampleRate);

    auto inputGain = std::make_unique<BypassableGainProcessor>(channels, inputGainMin, inputGainMax, 0.0);
    inputGain->setRampSeconds(changeRampSeconds);
    p.inputGain = inputGain.get();
    p.mainChain->addProcessor(std::move(inputGain));
    auto inputMeter = std::make_unique<SPPMLevelMeterProcessor>(channels);
    p.inputMeter = inputMeter.get();
    p.mainChain->addProcessor(std::move(inputMeter));
    if (extraInputMeter)
    {
        auto meter = std::make_unique<SPPMLevelMeterProcessor>(channels);
        p.inputMeter2 = meter.get();
        p.mainChain->addProcessor(std::move(meter));
    }
    p.mainChain->addProcessor(std::make_unique<MSProcessor>(channels, true));

    auto innerChain = std::make_unique<ProcessingChain>(channels);
    innerChain->setSampleRate(sampleRate);
    p.innerChain = innerChain.get();
    auto resampler = std::make_unique<MultimodeResamplingProcessor>(channels, std::move(innerChain), maxBlockSize);
    p.resampler = resampler.get();
    p.mainChain->addProcessor(std::move(resampler));

    auto addMeterIf = [&](bool wanted) {
        if (wanted)
            p.innerChain->addProcessor(std::make_unique<SPPMLevelMeterProcessor>(channels));
    };

    auto shapingEq = std::make_unique<TwoSectionBiquadFilter>(channels, midSideShapingEqLayout);
    p.shapingEq = shapingEq.get();
    auto shapingEqFilter = std::make_unique<IirOrLinearPhaseFilter>(channels, std::move(shapingEq));
    p.shapingEqFilter = shapingEqFilter.get();
    p.innerChain->addProcessor(std::move(shapingEqFilter));
    addMeterIf(stageMeters);
    auto deExpander = std::make_unique<TruePeakDeExpander>(channels);
    p.deExpander = deExpander.get();
    p.innerChain->addProcessor(std::move(deExpander));
    p.innerChain->addProcessor(std::make_unique<MSProcessor>(channels, false));
    addMeterIf(stageMeters);
    auto transientDesigner = std::make_unique<TransientDesigner>(channels);
    p.transientDesigner = transientDesigner.get();
    auto bassSplit = std::make_unique<BassSplitProcessor>(channels, std::move(transientDesigner));
    p.bassSplit = bassSplit.get();
    p.innerChain->addProcessor(std::move(bassSplit));
    addMeterIf(stageMeters);

    auto compressor = std::make_unique<DynamicsProcessor>(channels);
    p.compressor = compressor.get();
    auto sidechainShelf = std::make_unique<LSFBiquadProcessor>(channels);
    p.sidechainShelf = sidechainShelf.get();
    p.sidechainFilter = std::make_unique<IirOrLinearPhaseFilter>(channels, std::move(sidechainShelf));
    p.compressor->setSidechainFilter(p.sidechainFilter.get());
    p.sidechainFilter->setSampleRate(p.compressor->getSampleRate());
    p.innerChain->addProcessor(std::make_unique<MSProcessor>(channels, true));
    p.innerChain->addProcessor(std::move(compressor));
    p.innerChain->addProcessor(std::make_unique<MSProcessor>(channels, false));

    for (int stage = 0; stage < 2; ++stage)
    {
        auto dynamics = std::make_unique<DynamicsProcessor>(channels);
        p.harmonicsDynamics[stage] = dynamics.get();
        auto shaperFilter = std::make_unique<TwoSectionBiquadFilter>(channels, harmonicsShapingFilterLayout);
        p.harmonicsShaperFilter[stage] = shaperFilter.get();
        auto shaper = std::make_unique<IirOrLinearPhaseFilter>(channels, std::move(shaperFilter));
        p.harmonicsShaper[stage] = shaper.get();
        auto highPass = std::make_unique<HPFBiquadProcessor>(channels);
        highPass->setParameterClamped(HPFBiquadProcessor::Parameter::frequency, 33.0);
        highPass->setParameterClamped(HPFBiquadProcessor::Parameter::q, 0.7071);
        auto filterChain = std::make_unique<ProcessingChain>(channels);
        filterChain->addProcessor(std::move(shaper));
        filterChain->addProcessor(std::move(highPass));
        auto harmonics = std::make_unique<HarmonicsProcessor>(channels, std::move(filterChain), std::move(dynamics));
        p.harmonics[stage] = harmonics.get();
        addMeterIf(stageMeters);
        p.innerChain->addProcessor(std::move(harmonics));
    }

    if (stageMeters)
        p.mainChain->addProcessor(std::make_unique<SPPMLevelMeterProcessor>(channels));
    auto clipper = std::make_unique<TruePeakSoftClipper>(channels);
    clipper->setOutputGainRampSeconds(changeRampSeconds);
    p.clipper = clipper.get();
    p.mainChain->addProcessor(std::move(clipper));
}

void PlexonEngine::applyTuning()
{
    auto& p = *impl;
    PLEXON_ASSERT(p.inputGain != nullptr, "The engine must be initialized before it is tuned");
    p.inputGain->setParameterClamped(BypassableGainProcessor::Parameter::enabled, 1.0);

    using Stage = PlexonTuning::Stage;
    for (const auto& value : PlexonTuning::getValues())
    {
        Controllable* target = nullptr;
        switch (value.stage)
        {
            case Stage::shapingEq: target = p.shapingEq; break;
            case Stage::deExpander: target = p.deExpander; break;
            case Stage::bassSplit: target = p.bassSplit; break;
            case Stage::transientDesigner: target = p.transientDesigner; break;
            case Stage::compressor: target = p.compressor; break;
            case Stage::sidechainShelf: target = p.sidechainShelf; break;
            case Stage::harmonics1Dynamics: target = p.harmonicsDynamics[0]; break;
            case Stage::harmonics1: target = p.harmonics[0]; break;
            case Stage::harmonics1Shaper: target = p.harmonicsShaperFilter[0]; break;
            case Stage::harmonics2Dynamics: target = p.harmonicsDynamics[1]; break;
            case Stage::harmonics2: target = p.harmonics[1]; break;
            case Stage::harmonics2Shaper: target = p.harmonicsShaperFilter[1]; break;
            case Stage::clipper: target = p.clipper; break;
        }
        target->setParameterClamped(value.parameter, value.value);
    }
    reinitialize();
}

void PlexonEngine::setParameter(int index, double value)
{
    auto& p = *impl;
    switch (index)
    {
        case BlockParameter::inputGain:
            if (p.inputGain != nullptr)
                p.inputGain->setParameterClamped(BypassableGainProcessor::Parameter::gain, value);
            break;
        case BlockParameter::outputGain:
            if (p.clipper != nullptr)
                p.clipper->setParameterClamped(TruePeakSoftClipper::Parameter::outputGain, value);
            break;
        case RebuildParameter::resolution:
            setResolutionMode(static_cast<int>(value));
            reinitialize();
            break;
        case BlockParameter::processingEnabled:
            resizeBypassDelays(false);
            processingOn = value != 0.0;
            p.wetMix.setTarget(processingOn ? 1.0 : 0.0);
            break;
        case RebuildParameter::oversampling:
            selectOversampling(static_cast<int>(value));
            reinitialize();
            break;
        case BlockParameter::matchLoudness:
            loudnessMatchingOn = value != 0.0;
            p.loudnessMatcher.setActive(loudnessMatchingOn);
            break;
        default: break;
    }
}

double PlexonEngine::getParameter(int index)
{
    auto& p = *impl;
    switch (index)
    {
        case BlockParameter::inputGain:
            return p.inputGain != nullptr ? p.inputGain->getParameter(BypassableGainProcessor::Parameter::gain) : 0.0;
        case BlockParameter::outputGain:
            return p.clipper != nullptr ? p.clipper->getParameter(TruePeakSoftClipper::Parameter::outputGain) : 0.0;
        case RebuildParameter::resolution: return resolutionMode;
        case BlockParameter::processingEnabled: return processingOn ? 1.0 : 0.0;
        case RebuildParameter::oversampling:
        {
            if (p.resampler == nullptr)
                return 0.0;
            const int mode = static_cast<int>(p.resampler->getParameter(Resampler::mode));
            const int exponent = static_cast<int>(p.resampler->getParameter(Resampler::exponent));
            if (mode < 1 || mode > 2 || exponent < 1 || exponent > 3)
                return 0.0;
            return (mode - 1) * 3 + exponent;
        }
        case BlockParameter::matchLoudness: return loudnessMatchingOn ? 1.0 : 0.0;
        default: return 0.0;
    }
}

void PlexonEngine::setResolutionMode(int mode)
{
    auto& p = *impl;
    resolutionMode = mode;
    if (p.shapingEqFilter == nullptr || (mode != lowLatency && mode != highResolution))
        return;
    const bool high = mode == highResolution;
    // High resolution: FIRs of 32768 taps for the shaping filters and of 1024 for the side chain's
    // shelf and the bass split; low latency: their IIR realisations.
    constexpr int filterMode = IirOrLinearPhaseFilter::Parameter::mode;
    p.shapingEqFilter->setParameterClamped(filterMode, high ? 8 : 0);
    p.bassSplit->setParameterClamped(BassSplitProcessor::Parameter::mode, high ? 4 : 1);
    p.sidechainFilter->setParameterClamped(filterMode, high ? 3 : 0);
    p.harmonicsShaper[0]->setParameterClamped(filterMode, high ? 8 : 0);
    p.harmonicsShaper[1]->setParameterClamped(filterMode, high ? 8 : 0);
}

void PlexonEngine::selectOversampling(int index)
{
    auto* resampler = impl->resampler;
    if (resampler == nullptr)
        return;
    int mode = 0;
    int exponent = -1; // factor unchanged
    if (index == 0)
        exponent = 0;
    else if (index >= 1 && index <= 3)
        mode = 1, exponent = index;
    else if (index >= 4 && index <= 6)
        mode = 2, exponent = index - 3;

    const int currentMode = static_cast<int>(resampler->getParameter(Resampler::mode));
    const int currentExponent = static_cast<int>(resampler->getParameter(Resampler::exponent));
    if (currentMode == mode && (exponent < 0 || currentExponent == exponent))
        return;
    // The mode picks the filter pair (handing it the current factor); the exponent then sets the
    // factor on both halves of that pair.
    resampler->setParameter(Resampler::mode, mode);
    if (exponent >= 0 && exponent != static_cast<int>(resampler->getParameter(Resampler::exponent)))
        resampler->setParameter(Resampler::exponent, exponent);
}

void PlexonEngine::resizeBypassDelays(bool clear)
{
    const int lat = impl->mainChain->getLatency();
    for (auto& delay : impl->bypassDelay)
    {
        if (delay.getSize() != lat)
            delay.setSize(lat, false);
        if (clear)
            delay.setSize(lat, true);
    }
}

int PlexonEngine::getLatency()
{
    return impl->mainChain->getLatency();
}

bool PlexonEngine::isAtRest() const
{
    return impl->mainChain->isAtRest();
}

SPPMLevelMeterProcessor& PlexonEngine::getInputMeter()
{
    PLEXON_ASSERT(impl->inputMeter != nullptr, "The engine has not been initialized");
    return *impl->inputMeter;
}

DynamicsProcessor& PlexonEngine::getCompressor()
{
    PLEXON_ASSERT(impl->compressor != nullptr, "The engine has not been initialized");
    return *impl->compressor;
}

DynamicsProcessor& PlexonEngine::getHarmonicsDynamics(int stage)
{
    PLEXON_ASSERT(stage >= 0 && stage < 2 && impl->harmonicsDynamics[stage] != nullptr,
              "No harmonics dynamics stage " << stage);
    return *impl->harmonicsDynamics[stage];
}

double PlexonEngine::getLoudnessDifference() const noexcept
{
    return impl->loudnessDifference.load(std::memory_order_relaxed);
}

void PlexonEngine::prepare()
{
    auto& p = *impl;
    const double sampleRate = getSampleRate();
    // Always re-run the chain's initialization, also at an unchanged rate: a prepare after a
    // structural change (resolution, oversampling) must rebuild every stage and its latency.
    if (p.mainChain->getSampleRate() != sampleRate)
        p.mainChain->setSampleRate(sampleRate);
    else
        p.mainChain->reinitialize();

    resizeBypassDelays(true);
    for (auto& buffer : p.bypassBuffer)
    {
        buffer.resize(maxBlockSize);
        buffer.clear(maxBlockSize);
    }
    if (resolutionMode == 0)
    {
        warmupLength = static_cast<int>(0.1 * sampleRate);
        for (auto& buffer : p.warmupBuffer)
            buffer.resize(warmupBlock);
    }
    p.warmupPending = resolutionMode == 0;
    p.wetMix.setLength(static_cast<int>(std::lround(changeRampSeconds * sampleRate)));
    p.wetMix.reset(processingOn ? 1.0 : 0.0);
    p.loudnessMatcher.prepare(sampleRate, std::min(getNumOfChannels(), numBypassChannels));
}

void PlexonEngine::runWarmup()
{
    auto& p = *impl;
    double* warmupChannels[numBypassChannels] = {};
    const int channels = std::min(getNumOfChannels(), numBypassChannels);
    int count = 0;
    do
    {
        for (int c = 0; c < channels; ++c)
        {
            p.warmupBuffer[c].resize(warmupBlock);
            p.warmupBuffer[c].clear(warmupBlock);
            warmupChannels[c] = p.warmupBuffer[c].getData();
        }
        process(warmupChannels, warmupBlock);
        count += warmupBlock;
    } while (count < warmupLength);

    // The warm-up belongs to the preparation: settings the owner makes before the first real block
    // apply from its first sample, as they do without a warm-up.
    p.wetMix.settle();
    p.inputGain->settleRamp();
    p.clipper->settleOutputGainRamp();
}

void PlexonEngine::limitInput(double** buffers, int numFrames) const
{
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
    // x - x is 0 for every finite x and NaN otherwise, so one plain sum tells.
    double sum = 0.0;
    for (int c = 0; c < getNumOfChannels(); ++c)
        for (int n = 0; n < numFrames; ++n)
            sum += buffers[c][n] - buffers[c][n];
    return sum == 0.0;
}

void PlexonEngine::restartAfterFault()
{
    // Clears every stage's state (and allocates: the FIR designs are redone). No warm-up: it would
    // feed silence through the bypass delays, and the crossfade from the dry signal already hides
    // the chain's start.
    impl->mainChain->reinitialize();
}

void PlexonEngine::runPendingWarmup()
{
    if (!impl->warmupPending)
        return;
    impl->warmupPending = false;
    runWarmup();
}

void PlexonEngine::process(double** buffers, int numFrames)
{
    preProcess(buffers, numFrames);
    auto& p = *impl;

    if (numFrames > 0 && p.warmupPending)
    {
        p.warmupPending = false;
        runWarmup();
    }

    limitInput(buffers, numFrames);

    const int lat = p.mainChain->getLatency();
    const int channels = std::min(getNumOfChannels(), numBypassChannels);
    for (int c = 0; c < channels; ++c)
    {
        PLEXON_ASSERT(lat == p.bypassDelay[c].getSize(),
                      "Delay line not set up properly: " << p.bypassDelay[c].getSize());
        PLEXON_ASSERT(p.bypassBuffer[c].getDataSize() >= numFrames,
                      "Buffer not set up correctly: " << p.bypassBuffer[c].getDataSize());
        p.bypassBuffer[c].resize(numFrames);
        double* dry = p.bypassBuffer[c].getData();
        const double* input = buffers[c];
        if (lat < 1)
            std::copy(input, input + numFrames, dry);
        else
        {
            DelayLine& delay = p.bypassDelay[c];
            for (int n = 0; n < numFrames; ++n)
                dry[n] = delay.tick(input[n]);
        }
    }

    p.mainChain->process(buffers, numFrames);

    if (!isFinite(buffers, numFrames))
    {
        // The dry block stands in, and the restarted chain fades in from it.
        restartAfterFault();
        p.wetMix.reset(0.0);
        p.wetMix.markRunning();
        p.wetMix.setTarget(processingOn ? 1.0 : 0.0);
        for (int c = 0; c < channels; ++c)
            std::copy(p.bypassBuffer[c].getData(), p.bypassBuffer[c].getData() + numFrames, buffers[c]);
    }
    else
    {
        if (!p.loudnessMatcher.isIdle())
        {
            // Measured against the dry signal as it leaves the bypass delay, aligned with the
            // processed one; the crossfade below then mixes the lowered processed signal.
            const double* dry[numBypassChannels] = {};
            for (int c = 0; c < channels; ++c)
                dry[c] = p.bypassBuffer[c].getData();
            p.loudnessMatcher.process(dry, buffers, numFrames);
            p.loudnessDifference.store(p.loudnessMatcher.getDifference(), std::memory_order_relaxed);
        }
        mixWithDry(buffers, numFrames);
    }

    postProcess(buffers, numFrames);
}

void PlexonEngine::mixWithDry(double** buffers, int numFrames)
{
    auto& p = *impl;
    const int channels = std::min(getNumOfChannels(), numBypassChannels);
    if (p.wetMix.isRamping())
    {
        // Both signals line up (the dry one is delayed by the latency); the mix moves linearly.
        for (int n = 0; n < numFrames; ++n)
        {
            const double wet = p.wetMix.next();
            for (int c = 0; c < channels; ++c)
            {
                const double dry = p.bypassBuffer[c].getData()[n];
                buffers[c][n] = dry + wet * (buffers[c][n] - dry);
            }
        }
    }
    else
    {
        p.wetMix.markRunning();
        if (!processingOn)
            for (int c = 0; c < channels; ++c)
                std::copy(p.bypassBuffer[c].getData(), p.bypassBuffer[c].getData() + numFrames, buffers[c]);
    }
}

} // namespace plexon
