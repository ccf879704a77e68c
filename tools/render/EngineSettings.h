#pragma once

// The four user settings of the mastering engine, as the plug-in's controls offer them. The gains
// take the plug-in's range, PlexonParameters::minGainDb to maxGainDb.
struct EngineSettings
{
    double inputGainDb = 0.0;
    double outputGainDb = 0.0;
    bool highResolution = false;
    bool processingEnabled = true;
};
