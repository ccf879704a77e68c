#pragma once

#include "BlockSize.h"
#include "PlexonTuning.h"

#include <memory>

namespace plexon
{

class BassSplitProcessor;
class BypassableGainProcessor;
class Controllable;
class DynamicsProcessor;
class HarmonicsProcessor;
class IirOrLinearPhaseFilter;
class LSFBiquadProcessor;
class MultimodeResamplingProcessor;
class ProcessingChain;
class SPPMLevelMeterProcessor;
class TransientDesigner;
class TruePeakDeExpander;
class TruePeakSoftClipper;
class TwoSectionBiquadFilter;

// The mastering engine's stages and their wiring, without the engine's bypass, guards and
// loudness matching around them. At the host rate: input gain, input meter(s), mid/side encoder,
// the resampler around the inner chain, and the true-peak soft clipper with the output gain.
// The inner chain, oversampled: the mid/side shaping equaliser, the true-peak de-expander, the
// mid/side decoder, the bass split with transient shaping, the compressor between a mid/side
// encoder and decoder (its side chain weighted by a low shelf), and two harmonic stages, each
// with its own dynamics, shaping filter and 33 Hz high-pass.
// Every stage is owned by the chains (the side chain's filter by this object); the pointers only
// route parameters to them.
// Threads: built and switched with processing stopped or under the owner's callback lock.
struct PlexonTopology
{
    struct Options
    {
        int numChannels = 2;
        double sampleRate = 44100.0;
        int maxBlockSize = maxBlockFrames; // frames at the host rate
        double changeRampSeconds = 0.02;   // of the input and output gains
        double inputGainMinDb = -30.0;
        double inputGainMaxDb = 30.0;
        bool stageMeters = false;     // a level meter after every inner stage and before the clipper
        bool extraInputMeter = false; // a second input meter beside the first
    };

    // Every stage at its neutral settings, prepared for options.sampleRate.
    static PlexonTopology build(const Options& options);

    PlexonTopology();
    PlexonTopology(PlexonTopology&&) noexcept;
    PlexonTopology& operator=(PlexonTopology&&) noexcept;
    ~PlexonTopology();

    // The stage a value of the tuning table is written to.
    Controllable& getTunedStage(PlexonTuning::Stage stage) const;
    // The filters' realisations for a PlexonEngine::ResolutionMode; any other mode changes nothing.
    void setResolutionMode(int mode);
    // The resampler's filter pair and factor for an oversampling setting (0 none, 1-3 fixed
    // x2/x4/x8, 4-6 adaptive x2/x4/x8; any other value keeps the factor); and back.
    void selectOversampling(int setting);
    int getOversampling() const;

    std::unique_ptr<ProcessingChain> mainChain;
    std::unique_ptr<IirOrLinearPhaseFilter> sidechainFilter; // the compressor only refers to it
    ProcessingChain* innerChain = nullptr;                   // owned by the resampler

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

} // namespace plexon
