/*
 * Builds the mastering graph and keeps raw handles into it so that parameters can be routed to its
 * stages later. build creates the host-rate main chain and hands an inner chain to the resampler,
 * which owns it. As each stage is created, kept records a pointer to it before its unique_ptr
 * moves into the chain or parent stage that owns it. getTunedStage, setResolutionMode and the
 * oversampling pair only work through those handles, so they assume build has filled them; the
 * last three return early when their first handle is null.
 */
#include "PlexonTopology.h"

#include "BassSplitProcessor.h"
#include "BypassableGainProcessor.h"
#include "DynamicsProcessor.h"
#include "HPFBiquadProcessor.h"
#include "HarmonicsProcessor.h"
#include "IirOrLinearPhaseFilter.h"
#include "LSFBiquadProcessor.h"
#include "MSProcessor.h"
#include "MultimodeResamplingProcessor.h"
#include "ProcessingChain.h"
#include "SPPMLevelMeterProcessor.h"
#include "ShapingFilters.h"
#include "TransientDesigner.h"
#include "TruePeakDeExpander.h"
#include "TruePeakSoftClipper.h"

namespace plexon
{

namespace
{
using Resampler = MultimodeResamplingProcessor::Parameter;
// PlexonEngine::highResolution; the engine builds on the topology, so this file does not include it.
constexpr int highResolutionMode = 1;

// The stage, after keeping a pointer to it in handle: the topology's handles reach stages that a
// chain or a parent stage owns.
template <typename Stage>
std::unique_ptr<Stage> kept(std::unique_ptr<Stage> stage, Stage*& handle)
{
    // The handle stays valid after the returned unique_ptr is moved into its owner, because moving
    // a unique_ptr moves only the pointer and leaves the heap object where it is.
    handle = stage.get();
    return stage;
}
} // namespace

// These are defaulted here rather than in the header so that the unique_ptr members of
// forward-declared types are destroyed where those types are complete.
PlexonTopology::PlexonTopology() = default;
PlexonTopology::PlexonTopology(PlexonTopology&&) noexcept = default;
PlexonTopology& PlexonTopology::operator=(PlexonTopology&&) noexcept = default;
PlexonTopology::~PlexonTopology() = default;

PlexonTopology PlexonTopology::build(const Options& options)
{
    // Returning p moves only its pointers, so every handle set below still points at the same
    // stages afterwards.
    PlexonTopology p;
    const int channels = options.numChannels;
    const double sampleRate = options.sampleRate;

    p.mainChain = std::make_unique<ProcessingChain>(channels);
    p.mainChain->setSampleRate(sampleRate);

    auto inputGain = kept(std::make_unique<BypassableGainProcessor>(channels, options.inputGainMinDb,
                                                                    options.inputGainMaxDb, 0.0),
                          p.inputGain);
    inputGain->setRampSeconds(options.changeRampSeconds);
    p.mainChain->addProcessor(std::move(inputGain));
    p.mainChain->addProcessor(kept(std::make_unique<SPPMLevelMeterProcessor>(channels), p.inputMeter));
    if (options.extraInputMeter)
        p.mainChain->addProcessor(kept(std::make_unique<SPPMLevelMeterProcessor>(channels), p.inputMeter2));
    p.mainChain->addProcessor(std::make_unique<MSProcessor>(channels, true));

    // After the move below, the local innerChain is empty, so every later inner stage is added
    // through p.innerChain.
    auto innerChain = kept(std::make_unique<ProcessingChain>(channels), p.innerChain);
    innerChain->setSampleRate(sampleRate);
    p.mainChain->addProcessor(kept(
        std::make_unique<MultimodeResamplingProcessor>(channels, std::move(innerChain), options.maxBlockSize),
        p.resampler));

    // Meters added here get no handle. Each one goes after the stage added just before it.
    auto addMeterIf = [&](bool wanted) {
        if (wanted)
            p.innerChain->addProcessor(std::make_unique<SPPMLevelMeterProcessor>(channels));
    };

    auto shapingEq = kept(std::make_unique<TwoSectionBiquadFilter>(channels, midSideShapingEqLayout), p.shapingEq);
    p.innerChain->addProcessor(
        kept(std::make_unique<IirOrLinearPhaseFilter>(channels, std::move(shapingEq)), p.shapingEqFilter));
    addMeterIf(options.stageMeters);
    p.innerChain->addProcessor(kept(std::make_unique<TruePeakDeExpander>(channels), p.deExpander));
    // This decodes to left/right: the shaping equaliser and de-expander work on the mid/side
    // signal that the main chain encoded before the resampler.
    p.innerChain->addProcessor(std::make_unique<MSProcessor>(channels, false));
    addMeterIf(options.stageMeters);
    auto transientDesigner = kept(std::make_unique<TransientDesigner>(channels), p.transientDesigner);
    p.innerChain->addProcessor(
        kept(std::make_unique<BassSplitProcessor>(channels, std::move(transientDesigner)), p.bassSplit));
    addMeterIf(options.stageMeters);

    // The compressor is added only at 92, after its side-chain filter is wired, so that the
    // handles p.compressor and p.sidechainShelf can be used here while the compressor is still
    // local.
    auto compressor = kept(std::make_unique<DynamicsProcessor>(channels), p.compressor);
    auto sidechainShelf = kept(std::make_unique<LSFBiquadProcessor>(channels), p.sidechainShelf);
    // The side-chain filter sits in no chain; this object owns it, and the compressor gets only
    // the raw pointer.
    p.sidechainFilter = std::make_unique<IirOrLinearPhaseFilter>(channels, std::move(sidechainShelf));
    p.compressor->setSidechainFilter(p.sidechainFilter.get());
    // No chain's setSampleRate reaches the filter, so it is given the compressor's rate directly.
    p.sidechainFilter->setSampleRate(p.compressor->getSampleRate());
    // The compressor runs on mid/side between this encoder and the decoder after it, so the
    // harmonic stages again see left/right.
    p.innerChain->addProcessor(std::make_unique<MSProcessor>(channels, true));
    p.innerChain->addProcessor(std::move(compressor));
    p.innerChain->addProcessor(std::make_unique<MSProcessor>(channels, false));

    // Each stage feeds its harmonics processor a filter chain, shaper then a 33 Hz high-pass at Q
    // 0.7071, together with its own dynamics. Index stage picks the handle slot that getTunedStage
    // maps harmonics1 and harmonics2 to.
    for (int stage = 0; stage < 2; ++stage)
    {
        auto dynamics = kept(std::make_unique<DynamicsProcessor>(channels), p.harmonicsDynamics[stage]);
        auto shaperFilter = kept(std::make_unique<TwoSectionBiquadFilter>(channels, harmonicsShapingFilterLayout),
                                 p.harmonicsShaperFilter[stage]);
        auto shaper = kept(std::make_unique<IirOrLinearPhaseFilter>(channels, std::move(shaperFilter)),
                           p.harmonicsShaper[stage]);
        auto highPass = std::make_unique<HPFBiquadProcessor>(channels);
        highPass->setParameterClamped(HPFBiquadProcessor::Parameter::frequency, 33.0);
        highPass->setParameterClamped(HPFBiquadProcessor::Parameter::q, 0.7071);
        auto filterChain = std::make_unique<ProcessingChain>(channels);
        filterChain->addProcessor(std::move(shaper));
        filterChain->addProcessor(std::move(highPass));
        auto harmonics = kept(
            std::make_unique<HarmonicsProcessor>(channels, std::move(filterChain), std::move(dynamics)), p.harmonics[stage]);
        addMeterIf(options.stageMeters);
        p.innerChain->addProcessor(std::move(harmonics));
    }

    // This meter is on the main chain, so it measures at the host rate after downsampling, just
    // before the clipper.
    if (options.stageMeters)
        p.mainChain->addProcessor(std::make_unique<SPPMLevelMeterProcessor>(channels));
    auto clipper = kept(std::make_unique<TruePeakSoftClipper>(channels), p.clipper);
    clipper->setOutputGainRampSeconds(options.changeRampSeconds);
    p.mainChain->addProcessor(std::move(clipper));
    return p;
}

// Harmonic shaper values go to the inner TwoSectionBiquadFilter, not to its IirOrLinearPhaseFilter
// wrapper, whose mode setResolutionMode sets instead. Every handle is dereferenced unchecked, so
// build must have run.
Controllable& PlexonTopology::getTunedStage(PlexonTuning::Stage stage) const
{
    using Stage = PlexonTuning::Stage;
    switch (stage)
    {
        case Stage::shapingEq: return *shapingEq;
        case Stage::deExpander: return *deExpander;
        case Stage::bassSplit: return *bassSplit;
        case Stage::transientDesigner: return *transientDesigner;
        case Stage::compressor: return *compressor;
        case Stage::sidechainShelf: return *sidechainShelf;
        case Stage::harmonics1Dynamics: return *harmonicsDynamics[0];
        case Stage::harmonics1: return *harmonics[0];
        case Stage::harmonics1Shaper: return *harmonicsShaperFilter[0];
        case Stage::harmonics2Dynamics: return *harmonicsDynamics[1];
        case Stage::harmonics2: return *harmonics[1];
        case Stage::harmonics2Shaper: return *harmonicsShaperFilter[1];
        // Stage::clipper and any value outside the enumeration both fall through to the clipper.
        case Stage::clipper: break;
    }
    return *clipper;
}

void PlexonTopology::setResolutionMode(int mode)
{
    // A topology that was never built, or a mode other than 0 and highResolutionMode, changes
    // nothing.
    if (shapingEqFilter == nullptr || (mode != 0 && mode != highResolutionMode))
        return;
    const bool high = mode == highResolutionMode;
    // High resolution: FIRs of 32768 taps for the shaping filters and of 1024 for the side chain's
    // shelf and the bass split; low latency: their IIR realisations.
    constexpr int filterMode = IirOrLinearPhaseFilter::Parameter::mode;
    shapingEqFilter->setParameterClamped(filterMode, high ? 8 : 0);
    bassSplit->setParameterClamped(BassSplitProcessor::Parameter::mode, high ? 4 : 1);
    sidechainFilter->setParameterClamped(filterMode, high ? 3 : 0);
    harmonicsShaper[0]->setParameterClamped(filterMode, high ? 8 : 0);
    harmonicsShaper[1]->setParameterClamped(filterMode, high ? 8 : 0);
}

void PlexonTopology::selectOversampling(int setting)
{
    if (resampler == nullptr)
        return;
    // Setting 5: mode 2, exponent 5 - 3 = 2. Setting 0: mode 0, exponent 0. Setting 9: mode 0 with
    // exponent -1, so only the mode is written.
    int mode = 0;
    int exponent = -1; // factor unchanged
    if (setting == 0)
        exponent = 0;
    else if (setting >= 1 && setting <= 3)
        mode = 1, exponent = setting;
    else if (setting >= 4 && setting <= 6)
        mode = 2, exponent = setting - 3;

    const int currentMode = static_cast<int>(resampler->getParameter(Resampler::mode));
    const int currentExponent = static_cast<int>(resampler->getParameter(Resampler::exponent));
    // Nothing is written when the mode already matches and the exponent is either unspecified or
    // already equal.
    if (currentMode == mode && (exponent < 0 || currentExponent == exponent))
        return;
    // The mode picks the filter pair (handing it the current factor); the exponent then sets the
    // factor on both halves of that pair.
    resampler->setParameter(Resampler::mode, mode);
    // The exponent is read again because changing the mode may already have left the wanted factor
    // in place; it is then not written a second time.
    if (exponent >= 0 && exponent != static_cast<int>(resampler->getParameter(Resampler::exponent)))
        resampler->setParameter(Resampler::exponent, exponent);
}

int PlexonTopology::getOversampling() const
{
    if (resampler == nullptr)
        return 0;
    // The inverse of selectOversampling for settings 1 to 6: mode 2 with exponent 3 gives (2 - 1)
    // * 3 + 3 = 6. Any other pair, including exponent 0, reads as 0.
    const int mode = static_cast<int>(resampler->getParameter(Resampler::mode));
    const int exponent = static_cast<int>(resampler->getParameter(Resampler::exponent));
    if (mode < 1 || mode > 2 || exponent < 1 || exponent > 3)
        return 0;
    return (mode - 1) * 3 + exponent;
}

} // namespace plexon
