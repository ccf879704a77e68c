#include "PlexonTuning.h"

#include "BassSplitProcessor.h"
#include "DynamicsProcessor.h"
#include "HarmonicsProcessor.h"
#include "LSFBiquadProcessor.h"
#include "TransientDesigner.h"
#include "TruePeakDeExpander.h"
#include "TruePeakSoftClipper.h"
#include "TwoSectionBiquadFilter.h"

namespace plexon
{

namespace
{
using Stage = PlexonTuning::Stage;
using BassSplit = BassSplitProcessor::Parameter;
using Clipper = TruePeakSoftClipper::Parameter;
using DeExpander = TruePeakDeExpander::Parameter;
using Dynamics = DynamicsProcessor::Parameter;
using Harmonics = HarmonicsProcessor::Parameter;
using Sections = TwoSectionBiquadFilter::Parameter;
using Shelf = LSFBiquadProcessor::Parameter;
using Transients = TransientDesigner::Parameter;

// Levels below are dBFS of the oversampled inner signal unless noted; detector times are the
// detector's time values (its time constant is a quarter of the value). Checked by rendering real
// music: +3 to +8 LU louder, true peaks under -0.5 dBTP, at least 60 % of the loudness range kept,
// octave bands within 3 dB of the input, and both resolution modes within 0.3 LU and 0.5 dB.
const std::array<PlexonTuning::Value, PlexonTuning::numValues> tuning {{
    // Mid/side shaping equaliser: band 1 on mid and side, band 2 on side only.
    {Stage::shapingEq, Sections::firstFrequency, 11000.0, "air band centred above the presence region"},
    {Stage::shapingEq, Sections::firstGain, 1.0, "a gentle 1 dB of air, little effect below 4 kHz"},
    {Stage::shapingEq, Sections::firstQ, 0.5, "broad bell so the lift reads as a shelf"},
    {Stage::shapingEq, Sections::secondFrequency, 120.0, "side-channel low end, where stereo bass smears the image"},
    {Stage::shapingEq, Sections::secondGain, -3.0, "tighten the low end towards mono"},
    {Stage::shapingEq, Sections::secondQ, 0.6, "broad cut covering the kick and bass fundamentals"},

    // True-peak de-expander: lifts quiet passages a little, never touches loud ones.
    {Stage::deExpander, DeExpander::threshold, -40.0, "only material well below the body of a mix is lifted"},
    {Stage::deExpander, DeExpander::ratio, 0.9, "slope 0.11: 9 dB under the threshold gives 1 dB of lift"},
    {Stage::deExpander, DeExpander::makeupGain, 0.0, "no make-up: the stage is neutral at normal levels"},
    {Stage::deExpander, DeExpander::kneeWidth, 12.0, "wide knee so the lift fades in smoothly"},
    {Stage::deExpander, DeExpander::range, 1.0, "at most 1 dB: fades and tails come up, the loudness range stays"},
    {Stage::deExpander, DeExpander::attack, 0.2, "slow rise of the lift avoids audible breathing"},
    {Stage::deExpander, DeExpander::release, 0.08, "the lift drops quickly when the music gets loud again"},

    // Bass split: the crossover is the low-pass stopband edge; its -3 dB point lies about
    // 60 times lower (order 4, 160 dB).
    {Stage::bassSplit, BassSplit::crossover, 14000.0, "band split near 230 Hz: kick and bass body, resolved by the FIR too"},

    // Transient designer on the low band (amounts and limit first, then the times).
    {Stage::transientDesigner, Transients::attackAmount, 8.0, "a little more kick and bass attack"},
    {Stage::transientDesigner, Transients::sustainAmount, -3.0, "slightly shorter low-end tails for a tighter bottom"},
    {Stage::transientDesigner, Transients::gainLimit, 0.5, "at most 0.5 dB: felt punch, and both realisations agree"},
    {Stage::transientDesigner, Transients::slowAttackTime, 0.05, "slow envelope lags the fast one by about one kick attack"},
    {Stage::transientDesigner, Transients::sustainAttackTime, 0.02, "sustain envelopes follow note onsets quickly"},
    {Stage::transientDesigner, Transients::longReleaseTime, 0.3, "long envelope spans a typical bass note decay"},

    // Mid/side compressor: glue, with a bass-weighted detector.
    {Stage::compressor, Dynamics::threshold, -12.0, "works on the peaks of the mix, not on its body"},
    {Stage::compressor, Dynamics::ratio, 1.6, "gentle ratio: glue, keeps the loudness range"},
    {Stage::compressor, Dynamics::makeupGain, 5.5, "the chain's loudness gain; the clipper takes what is left of the peaks"},
    {Stage::compressor, Dynamics::kneeWidth, 12.0, "wide knee hides where the compression starts"},
    {Stage::compressor, Dynamics::range, 5.0, "never more than 5 dB of gain reduction"},
    {Stage::compressor, Dynamics::attack, 0.02, "about 5 ms attack lets the first transient edge through"},
    {Stage::compressor, Dynamics::release, 0.15, "about 40 ms release: recovers between beats, no pumping"},

    // Side-chain weighting of the compressor.
    {Stage::sidechainShelf, Shelf::frequency, 250.0, "bass below about 250 Hz drives the compressor less"},
    {Stage::sidechainShelf, Shelf::gain, -4.0, "4 dB less bass in the detector: no kick-driven pumping"},
    {Stage::sidechainShelf, Shelf::q, 0.5, "broad, smooth transition"},

    // First harmonic stage: upper-mid richness from T2 and T5.
    {Stage::harmonics1Dynamics, Dynamics::threshold, -24.0, "evens out the level feeding the shaper"},
    {Stage::harmonics1Dynamics, Dynamics::ratio, 3.0, "firm ratio so loud passages do not over-saturate"},
    {Stage::harmonics1Dynamics, Dynamics::makeupGain, 0.0, "the wet level is set by the harmonics level instead"},
    {Stage::harmonics1Dynamics, Dynamics::kneeWidth, 12.0, "soft knee for a smooth change of colour"},
    {Stage::harmonics1Dynamics, Dynamics::range, 12.0, "room for the wet path to be levelled"},
    {Stage::harmonics1Dynamics, Dynamics::attack, 0.01, "follows the music, not single cycles"},
    {Stage::harmonics1Dynamics, Dynamics::release, 0.3, "releases between phrases"},
    {Stage::harmonics1, Harmonics::level, -30.0, "harmonics are felt, not heard: about 30 dB under the signal"},
    {Stage::harmonics1, Harmonics::weightT2, 0.0, "second harmonic carries the warmth"},
    {Stage::harmonics1, Harmonics::weightT5, -12.0, "a trace of fifth harmonic for presence"},
    {Stage::harmonics1Shaper, Sections::firstFrequency, 3000.0, "harmonics emphasised in the presence region"},
    {Stage::harmonics1Shaper, Sections::firstGain, 2.0, "modest emphasis"},
    {Stage::harmonics1Shaper, Sections::firstQ, 0.7, "broad bell"},
    {Stage::harmonics1Shaper, Sections::secondFrequency, 9000.0, "upper harmonics above 9 kHz would sound harsh"},
    {Stage::harmonics1Shaper, Sections::secondQ, 0.7071, "no resonance at the low-pass corner"},

    // Second harmonic stage: low-end weight from T2 and T4.
    {Stage::harmonics2Dynamics, Dynamics::threshold, -24.0, "evens out the level feeding the shaper"},
    {Stage::harmonics2Dynamics, Dynamics::ratio, 3.0, "firm ratio so loud bass does not over-saturate"},
    {Stage::harmonics2Dynamics, Dynamics::makeupGain, 0.0, "the wet level is set by the harmonics level instead"},
    {Stage::harmonics2Dynamics, Dynamics::kneeWidth, 12.0, "soft knee for a smooth change of colour"},
    {Stage::harmonics2Dynamics, Dynamics::range, 12.0, "room for the wet path to be levelled"},
    {Stage::harmonics2Dynamics, Dynamics::attack, 0.02, "slower than stage one: bass envelopes are slower"},
    {Stage::harmonics2Dynamics, Dynamics::release, 0.4, "releases between bass notes"},
    {Stage::harmonics2, Harmonics::level, -30.0, "subtle bass harmonics that carry on small speakers"},
    {Stage::harmonics2, Harmonics::weightT2, 0.0, "second harmonic: an octave above the bass"},
    {Stage::harmonics2, Harmonics::weightT4, -6.0, "fourth harmonic adds definition to the bass line"},
    {Stage::harmonics2Shaper, Sections::firstFrequency, 200.0, "keeps the generated harmonics in the bass register"},
    {Stage::harmonics2Shaper, Sections::firstGain, 2.0, "modest emphasis of low harmonics"},
    {Stage::harmonics2Shaper, Sections::firstQ, 0.7, "broad bell"},
    {Stage::harmonics2Shaper, Sections::secondFrequency, 2500.0, "no bass-derived harmonics in the upper mids"},
    {Stage::harmonics2Shaper, Sections::secondQ, 0.7071, "no resonance at the low-pass corner"},

    // Output: the clipper's threshold is the true-peak ceiling.
    {Stage::clipper, Clipper::threshold, -1.0, "true peaks at or below -1 dBTP, safe for lossy encoding"},
}};
} // namespace

const std::array<PlexonTuning::Value, PlexonTuning::numValues>& PlexonTuning::getValues()
{
    return tuning;
}

} // namespace plexon
