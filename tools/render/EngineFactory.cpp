#include "EngineFactory.h"

#include "PlexonEngineSetup.h"

using plexon::PlexonEngineSetup;

std::unique_ptr<plexon::Processor> createMasteringEngine(double sampleRate, bool highResolution,
                                                           double inputGainDb, double outputGainDb,
                                                           bool processingEnabled)
{
    // The same sequence as the plug-in: built in low-latency mode, prepared for the host rate,
    // then the resolution switch and the per-block parameters.
    auto engine = PlexonEngineSetup::createEngine(0);
    PlexonEngineSetup::prepareForSampleRate(*engine, sampleRate);
    engine->setParameterClamped(2, highResolution ? 1.0 : 0.0);
    engine->setParameterClamped(0, inputGainDb);
    engine->setParameterClamped(1, outputGainDb);
    engine->setParameterClamped(3, processingEnabled ? 1.0 : 0.0);
    return engine;
}
