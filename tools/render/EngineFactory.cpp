/*
 * Turns the renderer's four engine settings and a sample rate into the shared engine set-up's
 * settings, and returns the engine that set-up builds and prepares.
 */
#include "EngineFactory.h"

#include "PlexonEngineSetup.h"

using plexon::PlexonEngine;
using plexon::PlexonEngineSetup;

std::unique_ptr<plexon::Processor> createMasteringEngine(double sampleRate, bool highResolution,
                                                           double inputGainDb, double outputGainDb,
                                                           bool processingEnabled)
{
    PlexonEngineSetup::Settings settings;
    settings.sampleRate = sampleRate;
    // false selects the low-latency mode; only these two modes are chosen from.
    settings.resolutionMode = highResolution ? PlexonEngine::highResolution : PlexonEngine::lowLatency;
    settings.inputGainDb = inputGainDb;
    settings.outputGainDb = outputGainDb;
    settings.processingEnabled = processingEnabled;
    return PlexonEngineSetup::createPreparedEngine(settings);
}
