#pragma once

#include "PlexonEngine.h"

#include <memory>

namespace plexon
{

// How every owner (the plug-in and the offline renderer) builds and prepares the engine, kept in
// one place so that both sound the same.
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

    // Builds the stereo engine at the provisional rate: topology, fixed settings, the resolution
    // mode (0 low latency, 1 high resolution) and the tuning. Runs outside the audio thread.
    static std::unique_ptr<PlexonEngine> createEngine(int resolutionMode = 0);

    // A host preparation: store the rate and re-initialize (also at an unchanged rate, which
    // clears all state), then choose the oversampling for the rate.
    static void prepareForSampleRate(PlexonEngine& engine, double sampleRate);
};

} // namespace plexon
