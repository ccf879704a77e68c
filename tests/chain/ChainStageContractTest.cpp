/*
 * Runs the block contract from ProcessorContract.h over each processing stage of the chain. Every
 * stage must process blocks of any length without allocating, and it must give the same output
 * however the signal is cut into blocks. Each case passes a setup lambda that sets the rate and
 * parameters so the stage really acts on the noise. It also passes whatever extra constructor
 * arguments the type needs, such as a filter layout or child factories. The single test walks the
 * table, with the stage's name as the trace.
 */
#include "BassSplitProcessor.h"
#include "DynamicsProcessor.h"
#include "HarmonicsProcessor.h"
#include "ProcessorContract.h"
#include "ShapingFilters.h"
#include "StubProcessor.h"
#include "TransientDesigner.h"
#include "TruePeakDeExpander.h"
#include "TruePeakSoftClipper.h"
#include "ValueLink.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using plexon::BassSplitProcessor;
using plexon::DynamicsProcessor;
using plexon::HarmonicsProcessor;
using plexon::TruePeakDeExpander;
using plexon::TruePeakSoftClipper;
using plexon::TwoSectionBiquadFilter;

namespace
{
// Each stage of the chain, set up so that it works on the noise (gain changes, clipping, a
// transient designer that acts, look-ahead), at a rate that oversamples or not.
struct StageCase
{
    // The stage's name, shown in the failure trace.
    const char* name;
    // Calls expectBlockContract for one stage type with its setup and constructor arguments.
    std::function<void()> expectContract;
};

const StageCase stageCases[] = {
    {"mid/side shaping equaliser",
     [] {
         // The shared two-section biquad type, given the mid/side shaping equaliser's layout as a
         // constructor argument, at 88.2 kHz.
         expectBlockContract<TwoSectionBiquadFilter>(
             [](TwoSectionBiquadFilter& eq) {
                 eq.setSampleRate(88200.0);
                 eq.setParameter(TwoSectionBiquadFilter::firstGain, -4.0);
                 eq.setParameter(TwoSectionBiquadFilter::secondFrequency, 6000.0);
                 eq.setParameter(TwoSectionBiquadFilter::secondGain, 5.0);
             },
             2, plexon::midSideShapingEqLayout);
     }},
    {"harmonics' shaping filter",
     [] {
         // The same biquad type under the harmonics' shaping layout, at 96 kHz.
         expectBlockContract<TwoSectionBiquadFilter>(
             [](TwoSectionBiquadFilter& shaper) {
                 shaper.setSampleRate(96000.0);
                 shaper.setParameter(TwoSectionBiquadFilter::firstGain, 3.0);
                 shaper.setParameter(TwoSectionBiquadFilter::secondFrequency, 12000.0);
             },
             2, plexon::harmonicsShapingFilterLayout);
     }},
    {"true-peak de-expander",
     [] {
         expectBlockContract<TruePeakDeExpander>(
             [](TruePeakDeExpander& deExpander) {
                 deExpander.setSampleRate(88200.0);
                 deExpander.setParameter(TruePeakDeExpander::Parameter::threshold, -3.0);
                 deExpander.setParameter(TruePeakDeExpander::Parameter::ratio, 0.7);
                 deExpander.setParameter(TruePeakDeExpander::Parameter::range, 5.0);
             },
             2);
     }},
    // In IIR mode: the FIR modes' partitioned convolution rounds differently for different call
    // lengths (by about 1e-16), which the convolver's own tests bound against direct convolution.
    {"bass split with transient designer",
     [] {
         // Mode 1 is the IIR mode that the comment above asks for. The child comes from the
         // factory passed through fresh, so the setup reaches it through getChild(0), cast to the
         // type that factory builds.
         expectBlockContract<BassSplitProcessor>(
             [](BassSplitProcessor& split) {
                 split.setSampleRate(88200.0);
                 split.setParameter(BassSplitProcessor::Parameter::mode, 1);
                 auto* designer = static_cast<plexon::TransientDesigner*>(split.getChild(0));
                 designer->setParameter(plexon::TransientDesigner::Parameter::attackAmount, 8.0);
                 designer->setParameter(plexon::TransientDesigner::Parameter::gainLimit, 3.0);
             },
             2, fresh([] { return std::make_unique<plexon::TransientDesigner>(2); }));
     }},
    {"compressor with side-chain filter and listeners",
     [] {
         // Static, so the captureless setup lambda can name it and it outlives every processor
         // that keeps its address. Any instance the contract builds shares it.
         static StubProcessor sidechainFilter(2, 3); // passes the signal on, 3 samples late
         // Takes both the activity reports and the gain-change reports. With listeners attached,
         // the contract also covers the processor's activity-counting path.
         static plexon::ValueLink<double> link(2);
         expectBlockContract<DynamicsProcessor>(
             [](DynamicsProcessor& dynamics) {
                 dynamics.setSidechainFilter(&sidechainFilter);
                 dynamics.addActivityListener(plexon::ValueListener::forTarget(link));
                 dynamics.addGainChangeListener(plexon::ValueListener::forTarget(link));
                 dynamics.setSampleRate(96000.0);
                 dynamics.setParameter(DynamicsProcessor::Parameter::threshold, -20.0);
                 dynamics.setParameter(DynamicsProcessor::Parameter::ratio, 3.0);
                 // 0.8 ms at 96 kHz is 76 samples of look-ahead, so every block split must also
                 // carry the delayed audio correctly.
                 dynamics.setParameter(DynamicsProcessor::Parameter::lookahead, 0.0008);
             },
             2);
     }},
    {"harmonics",
     [] {
         expectBlockContract<HarmonicsProcessor>(
             [](HarmonicsProcessor& harmonics) {
                 harmonics.setSampleRate(96000.0);
                 harmonics.setParameter(HarmonicsProcessor::Parameter::level, -10.0);
                 harmonics.setParameter(HarmonicsProcessor::Parameter::weightT2, -3.0);
             },
             2, fresh([] { return std::make_unique<StubProcessor>(2, 5); }), fresh([] {
                 auto dynamics = std::make_unique<DynamicsProcessor>(2);
                 dynamics->setParameter(DynamicsProcessor::Parameter::lookahead, 0.0001);
                 return dynamics;
             }));
     }},
    {"true-peak soft clipper",
     [] {
         expectBlockContract<TruePeakSoftClipper>(
             [](TruePeakSoftClipper& clipper) {
                 clipper.setSampleRate(96000.0);
                 clipper.setParameter(TruePeakSoftClipper::Parameter::threshold, -6.0);
             },
             2);
     }},
};
} // namespace

TEST(ChainStages, ProcessAnyBlockWithoutAllocatingAndAlikeForAnySplitOfTheSignal)
{
    // Each stage runs in turn; SCOPED_TRACE tags any failure with the stage's name.
    for (const StageCase& stage : stageCases)
    {
        SCOPED_TRACE(stage.name);
        stage.expectContract();
    }
}
