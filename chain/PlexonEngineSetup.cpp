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

    engine->getCompressor().setParameterClamped(DynamicsProcessor::Parameter::lookahead, compressorLookaheadSeconds);
    engine->getHarmonicsDynamics(0).setParameterClamped(DynamicsProcessor::Parameter::lookahead, harmonicsLookaheadSeconds);
    engine->getHarmonicsDynamics(1).setParameterClamped(DynamicsProcessor::Parameter::lookahead, harmonicsLookaheadSeconds);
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
    engine.setParameterClamped(PlexonEngine::RebuildParameter::oversampling, PlexonEngine::oversamplingForSampleRate(sampleRate));
}

} // namespace plexon
