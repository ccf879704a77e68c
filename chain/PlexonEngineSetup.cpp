#include "PlexonEngineSetup.h"

#include "DynamicsProcessor.h"
#include "SPPMLevelMeterProcessor.h"

namespace plexon
{

std::unique_ptr<PlexonEngine> PlexonEngineSetup::createEngine(int resolutionMode)
{
    auto engine = std::make_unique<PlexonEngine>(numChannels, false, false);
    engine->setSampleRate(provisionalSampleRate);
    engine->initialize();

    engine->getCompressor().setParameterClamped(7, compressorLookaheadSeconds);
    engine->getHarmonicsDynamics(0).setParameterClamped(7, harmonicsLookaheadSeconds);
    engine->getHarmonicsDynamics(1).setParameterClamped(7, harmonicsLookaheadSeconds);
    engine->setResolutionMode(resolutionMode);
    engine->reinitialize();
    auto& inputMeter = engine->getInputMeter();
    inputMeter.setPeakReleaseSeconds(inputMeterPeakReleaseSeconds);
    inputMeter.reinitialize();

    engine->applyTuning();
    return engine;
}

void PlexonEngineSetup::prepareForSampleRate(PlexonEngine& engine, double sampleRate)
{
    if (engine.getSampleRate() != sampleRate)
        engine.setSampleRate(sampleRate);
    else
        engine.reinitialize();
    engine.setParameterClamped(4, PlexonEngine::oversamplingForSampleRate(sampleRate));
}

} // namespace plexon
