/*
 * Builds each of the engine's stages on its own for the benchmarks. makeStage constructs the stage
 * for indexes 0 to 9, nesting filters inside IirOrLinearPhaseFilter, BassSplitProcessor,
 * HarmonicsProcessor or ProcessingChain where the stage needs them, sets fixed parameters, and has
 * tune copy the matching PlexonTuning entries onto each part. Through rateFactor it reports
 * whether the stage runs at the host rate (1) or at twice it (2), so callers set the sample rate
 * to host rate times that factor before initializing. stageNames holds the label for each index in
 * the same order.
 */
#pragma once

// The engine's stages built and tuned one by one as the engine builds them, for the benchmarks.
#include "BassSplitProcessor.h"
#include "BypassableGainProcessor.h"
#include "DynamicsProcessor.h"
#include "HPFBiquadProcessor.h"
#include "HarmonicsProcessor.h"
#include "IirOrLinearPhaseFilter.h"
#include "LSFBiquadProcessor.h"
#include "MSProcessor.h"
#include "MultimodeResamplingProcessor.h"
#include "PlexonEngineSetup.h"
#include "PlexonTuning.h"
#include "ProcessingChain.h"
#include "SPPMLevelMeterProcessor.h"
#include "ShapingFilters.h"
#include "TransientDesigner.h"
#include "TruePeakDeExpander.h"
#include "TruePeakSoftClipper.h"

#include <memory>

namespace plexon::bench
{

// Applies every table entry whose stage equals `which`, in table order, through
// setParameterClamped; a stage with no entries keeps its constructed values.
inline void tune(plexon::Controllable& stage, PlexonTuning::Stage which)
{
    // A linear scan of the whole table on each call, paid only while building a stage.
    for (const auto& v : PlexonTuning::getValues())
        if (v.stage == which)
            stage.setParameterClamped(v.parameter, v.value);
}

// Stage `index` (0 .. 9, named in stageNames) in either resolution; rateFactor receives the
// stage's rate inside the engine over the host rate.
inline std::unique_ptr<plexon::Processor> makeStage(int index, bool highResolution, double& rateFactor)
{
    using Stage = PlexonTuning::Stage;
    using FilterParameter = plexon::IirOrLinearPhaseFilter::Parameter;
    // Cases 0, 1, 2 and the default set this back to 1.0, so only indexes 3 to 8 report 2;
    // BM_Stage then runs those at 44100 × 2 = 88200 Hz.
    rateFactor = 2.0; // inner chain stages run at twice the host rate
    switch (index)
    {
        case 0:
        {
            rateFactor = 1.0;
            auto gain = std::make_unique<plexon::BypassableGainProcessor>(2, -30, 30, 0);
            gain->setParameter(plexon::BypassableGainProcessor::Parameter::gain, 3.0);
            gain->setParameter(plexon::BypassableGainProcessor::Parameter::enabled, 1.0);
            return gain;
        }
        case 1: rateFactor = 1.0; return std::make_unique<plexon::SPPMLevelMeterProcessor>(2);
        case 2:
        {
            rateFactor = 1.0;
            // The child is an empty chain, so only the resampling itself is timed; mode 2 with
            // exponent 1 matches the label "x2 (adaptive)".
            auto resampler = std::make_unique<plexon::MultimodeResamplingProcessor>(
                2, std::make_unique<plexon::ProcessingChain>(2));
            resampler->setParameter(plexon::MultimodeResamplingProcessor::Parameter::mode, 2);
            resampler->setParameter(plexon::MultimodeResamplingProcessor::Parameter::exponent, 1);
            return resampler;
        }
        case 3:
        {
            auto eq = std::make_unique<plexon::TwoSectionBiquadFilter>(2, plexon::midSideShapingEqLayout);
            // Tuning goes to the inner filter before std::move hands it to the wrapper, after
            // which `eq` is null.
            tune(*eq, Stage::shapingEq);
            auto filter = std::make_unique<plexon::IirOrLinearPhaseFilter>(2, std::move(eq));
            // High resolution selects mode 8 and the normal resolution mode 0; cases 7 and 8 use
            // the same pair.
            filter->setParameter(FilterParameter::mode, highResolution ? 8 : 0);
            return filter;
        }
        case 4:
        {
            auto deExpander = std::make_unique<TruePeakDeExpander>(2);
            tune(*deExpander, Stage::deExpander);
            return deExpander;
        }
        case 5:
        {
            auto designer = std::make_unique<plexon::TransientDesigner>(2);
            tune(*designer, Stage::transientDesigner);
            auto split = std::make_unique<BassSplitProcessor>(2, std::move(designer));
            // The mode is set before the tuning pass, so a bassSplit table entry for the mode
            // would override it.
            split->setParameter(plexon::BassSplitProcessor::Parameter::mode, highResolution ? 4 : 1);
            tune(*split, Stage::bassSplit);
            return split;
        }
        case 6:
        {
            // The compressor with its side-chain filter; the filter is kept alive by a chain slot.
            auto chain = std::make_unique<plexon::ProcessingChain>(2);
            auto shelf = std::make_unique<plexon::LSFBiquadProcessor>(2);
            tune(*shelf, Stage::sidechainShelf);
            auto sidechain = std::make_unique<plexon::IirOrLinearPhaseFilter>(2, std::move(shelf));
            // The side-chain filter uses mode 3 in high resolution, unlike the shaping filters' 8.
            sidechain->setParameter(FilterParameter::mode, highResolution ? 3 : 0);
            auto compressor = std::make_unique<DynamicsProcessor>(2);
            compressor->setSidechainFilter(sidechain.release()); // leaked on purpose: lives for the run
            // Lookahead is set from PlexonEngineSetup before tuning, so a compressor table entry
            // for it would take precedence.
            compressor->setParameter(plexon::DynamicsProcessor::Parameter::lookahead, PlexonEngineSetup::compressorLookaheadSeconds);
            tune(*compressor, Stage::compressor);
            chain->addProcessor(std::make_unique<plexon::MSProcessor>(2, true));
            chain->addProcessor(std::move(compressor));
            chain->addProcessor(std::make_unique<plexon::MSProcessor>(2, false));
            return chain;
        }
        case 7:
        case 8:
        {
            // Indexes 7 and 8 build the same structure and differ only in which tuning entries
            // they read.
            const bool first = index == 7;
            auto dynamics = std::make_unique<DynamicsProcessor>(2);
            dynamics->setParameter(plexon::DynamicsProcessor::Parameter::lookahead, PlexonEngineSetup::harmonicsLookaheadSeconds);
            tune(*dynamics, first ? Stage::harmonics1Dynamics : Stage::harmonics2Dynamics);
            auto shaperFilter = std::make_unique<plexon::TwoSectionBiquadFilter>(2, plexon::harmonicsShapingFilterLayout);
            tune(*shaperFilter, first ? Stage::harmonics1Shaper : Stage::harmonics2Shaper);
            auto shaper = std::make_unique<plexon::IirOrLinearPhaseFilter>(2, std::move(shaperFilter));
            shaper->setParameter(FilterParameter::mode, highResolution ? 8 : 0);
            auto highPass = std::make_unique<plexon::HPFBiquadProcessor>(2);
            // This high-pass is never tuned, so its 33 Hz comes only from here.
            highPass->setParameter(plexon::HPFBiquadProcessor::Parameter::frequency, 33.0);
            auto filterChain = std::make_unique<plexon::ProcessingChain>(2);
            // The shaper is added before the high-pass.
            filterChain->addProcessor(std::move(shaper));
            filterChain->addProcessor(std::move(highPass));
            // The harmonics stage receives the filter chain and the dynamics processor built
            // above.
            auto harmonics = std::make_unique<HarmonicsProcessor>(2, std::move(filterChain), std::move(dynamics));
            tune(*harmonics, first ? Stage::harmonics1 : Stage::harmonics2);
            return harmonics;
        }
        // Index 9 and any index outside 0 to 8, negatives included, yield the clipper at the host
        // rate.
        default:
        {
            rateFactor = 1.0;
            auto clipper = std::make_unique<TruePeakSoftClipper>(2);
            tune(*clipper, Stage::clipper);
            return clipper;
        }
    }
}

// Ten labels indexed by makeStage's index.
inline const char* const stageNames[] = {"input gain", "input meter", "oversampling x2 (adaptive, empty child)",
                            "shaping EQ",  "de-expander", "bass split",
                            "M/S compressor", "harmonics 1", "harmonics 2",
                            "clipper"};

} // namespace plexon::bench
