#pragma once

// The four user settings of the mastering engine, as the plug-in's controls offer them.
struct EngineSettings
{
    static constexpr double minGainDb = -24.0;
    static constexpr double maxGainDb = 24.0;

    double inputGainDb = 0.0;
    double outputGainDb = 0.0;
    bool highResolution = false;
    bool processingEnabled = true;
};
