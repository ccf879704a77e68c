#pragma once

namespace plexon
{

// The plug-in's parameters as hosts know them, and the gain range the renderer offers as well.
// The IDs are stored in every session, preset and LV2 port symbol: their text never changes.
struct PlexonParameters
{
    static constexpr const char* inputGainId = "InputGain";
    static constexpr const char* outputGainId = "OutputGain";
    static constexpr const char* enableProcessingId = "EnableProcessing";
    static constexpr const char* enableHighResolutionId = "EnableHighResolution";
    static constexpr const char* matchLoudnessId = "MatchLoudness";

    // Input and output gain, in dB.
    static constexpr double minGainDb = -24.0;
    static constexpr double maxGainDb = 24.0;
};

} // namespace plexon
