#include "EngineFactory.h"

#include "PlexonEngineSetup.h"

using plexon::PlexonEngine;
using plexon::PlexonEngineSetup;

std::unique_ptr<plexon::Processor> createMasteringEngine(double sampleRate, bool highResolution,
                                                           double inputGainDb, double outputGainDb,
                                                           bool processingEnabled)
{
    // The same sequence as the plug-in: built in low-latency mode, prepared for the host rate,
    // then the resolution switch and the per-block parameters.
    auto engine = PlexonEngineSetup::createEngine(0);
    PlexonEngineSetup::prepareForSampleRate(*engine, sampleRate);
    engine->setParameterClamped(PlexonEngine::RebuildParameter::resolution, highResolution ? PlexonEngine::highResolution : PlexonEngine::lowLatency);
    engine->setParameterClamped(PlexonEngine::BlockParameter::inputGain, inputGainDb);
    engine->setParameterClamped(PlexonEngine::BlockParameter::outputGain, outputGainDb);
    engine->setParameterClamped(PlexonEngine::BlockParameter::processingEnabled, processingEnabled ? 1.0 : 0.0);
    return engine;
}
