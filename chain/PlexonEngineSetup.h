#pragma once

#include "PlexonEngine.h"

#include <memory>

namespace plexon
{

// How every owner (the plug-in, the offline renderer, benchmarks and tests) builds and prepares
// the engine, kept in one place so that all of them sound the same.
class PlexonEngineSetup
{
public:
    static constexpr int numChannels = 2;
    static constexpr double provisionalSampleRate = 96000.0;
    static constexpr double compressorLookaheadSeconds = 0.0008;
    static constexpr double harmonicsLookaheadSeconds = 0.0001;
    static constexpr double inputMeterPeakReleaseSeconds = 0.5;

    // The host rates the engine is designed and tested for. Below 8 kHz the fixed-frequency
    // filters have no room under the Nyquist frequency; above 384 kHz no host or converter runs.
    // Owners pass audio through unprocessed at any other rate.
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 384000.0;
    static constexpr bool isSupportedSampleRate(double sampleRate)
    {
        return sampleRate >= minSampleRate && sampleRate <= maxSampleRate;
    }

    // What an owner chooses for a preparation.
    struct Settings
    {
        double sampleRate = 44100.0; // Hz, the host's
        int resolutionMode = PlexonEngine::lowLatency;
        double inputGainDb = 0.0;
        double outputGainDb = 0.0;
        bool processingEnabled = true;
        bool matchLoudness = false;
    };

    // The one set-up path: builds the stereo engine (createEngine in low-latency mode) and
    // prepares it with settings. Runs outside the audio thread. The preparation's warm-up runs
    // in the first process call, or earlier through runPendingWarmup.
    static std::unique_ptr<PlexonEngine> createPreparedEngine(const Settings& settings);

    // Builds the stereo engine at the provisional rate: topology, fixed settings, the resolution
    // mode and the tuning. Owners that must reach the engine between building and preparing it
    // (to link displays, or to build an instrumented engine) call this and then prepare().
    static std::unique_ptr<PlexonEngine> createEngine(int resolutionMode = PlexonEngine::lowLatency);

    // A host preparation of a built engine, also of one prepared before: store the rate and
    // re-initialize (also at an unchanged rate, which clears all state), choose the oversampling
    // for the rate, then switch the resolution (it changes the latency) and make the per-block
    // settings. Processing stopped or under the owner's callback lock.
    static void prepare(PlexonEngine& engine, const Settings& settings);
};

} // namespace plexon
