#pragma once

#include "BlockSize.h"
#include "Processor.h"

#include <memory>

namespace plexon
{

class SPPMLevelMeterProcessor;
class DynamicsProcessor;

// The mastering engine: input gain, input meter and mid/side encoder at the host rate; then,
// oversampled, the mid/side shaping equaliser, the true-peak de-expander, the bass split with
// transient shaping, the mid/side compressor with its bass-weighted side chain and two parallel
// harmonic stages; back at the host rate the true-peak soft clipper with the output gain.
// PlexonTopology builds and wires them. Around the chains: a LatencyCompensatedBypass delayed by
// exactly the chain latency, a silent warm-up after each prepare in low-latency mode, and the
// switch between IIR (low latency) and linear-phase FIR (high resolution) realisations of the
// filters.
// Changes never step: the input and output gains move in ramps of changeRampSeconds, and the
// processing switch crossfades between the processed and the delayed dry signal over the same
// time; held settings are exact, and the bypassed output is the input delayed, bit for bit.
// Guards: input beyond maxInputLevel (non-finite input included) is limited before any stage
// sees it, so that no sample can drive a stage's state out of range; should a stage still
// produce a non-finite value, that block is the delayed dry signal and the chain starts afresh
// (re-initialized on the audio thread, which allocates: a last resort that limited input never
// reaches), fading in from the dry signal.
// Loudness matching (off by default): the processed signal is lowered by its K-weighted loudness
// excess over the delayed dry signal, measured over the last seconds, so that
// the processing switch compares at equal loudness; it is never raised. While off, no measurement
// runs and the output is exactly that of the engine without the feature.
// Latency: the main chain's, in host samples. Blocks of at most maxBlockSize frames.
// Threads: process and the BlockParameter values on the audio thread; the RebuildParameter
// values, prepare and initialize with processing stopped or under the owner's callback lock.
class PlexonEngine : public Processor
{
public:
    // Parameter indices in two kinds. Per-block values: an owner may set them from the audio
    // thread before any block; they allocate nothing and reach the output through the change ramps.
    struct BlockParameter
    {
        enum : int
        {
            inputGain = 0,         // dB
            outputGain = 1,        // dB
            processingEnabled = 3, // 0 the delayed dry signal, 1 processed
            matchLoudness = 5,     // 0 off, 1 on
        };
    };

    // Rebuilding values: they re-initialize stages (designing filters, allocating) and may change
    // the latency; set them with processing stopped or under the owner's callback lock, never
    // from the audio thread.
    struct RebuildParameter
    {
        enum : int
        {
            resolution = 2,   // a ResolutionMode
            oversampling = 4, // 0 none, 1-3 fixed x2/x4/x8, 4-6 adaptive x2/x4/x8
        };
    };

    enum ResolutionMode : int
    {
        lowLatency = 0,     // IIR filters
        highResolution = 1, // linear-phase FIR filters, more latency
    };

    static constexpr int maxBlockSize = maxBlockFrames;
    // Long enough that a 24 dB gain step or the bypass switch gives no audible click (a ramp of
    // 20 ms spreads a change over 20 cycles of 1 kHz), short enough to feel immediate.
    static constexpr double changeRampSeconds = 0.02;
    // +30 dBFS: beyond anything the input gain range can make useful.
    static constexpr double maxInputLevel = 31.622776601683793;

    PlexonEngine(int numChannels, bool stageMeters, bool extraInputMeter);
    ~PlexonEngine() override;

    // Builds every stage for the current sample rate; requires a rate.
    void initialize();
    // Writes the product's tuning into the stages, switches the input stage on, re-initializes.
    void applyTuning();

    void setParameter(int index, double value) override;
    double getParameter(int index) override;

    // The filters' realisations for a ResolutionMode, effective with the next re-initialization;
    // the resolution parameter does both.
    void setResolutionMode(int mode);

    int getLatency() override;
    void process(double** buffers, int numFrames) override;
    // Runs the warm-up a prepare left pending now instead of inside the next process call, so an
    // owner can keep that work off the audio thread. Same thread rules as prepare.
    void runPendingWarmup();
    int getProcessorID() const override { return 20500; }
    bool isAtRest() const override;

    // Stages the owner links display values to; valid after initialize().
    SPPMLevelMeterProcessor& getInputMeter();
    DynamicsProcessor& getCompressor();
    DynamicsProcessor& getHarmonicsDynamics(int stage);
    // The smoothed loudness difference, processed minus dry (LU), as last measured while loudness
    // matching was on; 0 before any measurement. Any thread may read it.
    double getLoudnessDifference() const noexcept;
    // Audio thread (or processing stopped): whether loudness matching has a measurement yet.
    bool hasLoudnessMeasurement() const noexcept;
    // With loudness matching on: goes on from a difference measured before (by the engine this one
    // replaces), at once before the first block and in a short ramp after it, instead of playing
    // the first blocks at the full processed loudness. Same thread rule as the per-block values.
    void continueLoudnessMatchingFrom(double differenceLu) noexcept;

    // The oversampling setting for a host rate: adaptive x2 below 88.2 kHz, none from there on.
    static constexpr int oversamplingForSampleRate(double sampleRate)
    {
        return sampleRate < 88200.0 ? 4 : 0;
    }

protected:
    void prepare() override;

private:
    void runWarmup();
    void limitInput(double** buffers, int numFrames) const;
    bool isFinite(double** buffers, int numFrames) const;
    void restartAfterFault();

    struct Impl;
    std::unique_ptr<Impl> impl;

    bool stageMeters;
    bool extraInputMeter;
    int resolutionMode = lowLatency;
    bool loudnessMatchingOn = false;
    double inputGainMin = -30.0;
    double inputGainMax = 30.0;
    int warmupLength = 0; // samples
};

} // namespace plexon
