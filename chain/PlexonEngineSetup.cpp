#include "PlexonEngineSetup.h"

#include "PlexonDynamicsProcessor.h"
#include "SPPMLevelMeterProcessor.h"

std::unique_ptr<PlexonProcessor_v5> PlexonEngineSetup::createEngine(int resolutionMode)
{
    auto engine = std::make_unique<PlexonProcessor_v5>(numChannels, false, false);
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

void PlexonEngineSetup::prepareForSampleRate(PlexonProcessor_v5& engine, double sampleRate)
{
    if (engine.getSampleRate() != sampleRate)
        engine.setSampleRate(sampleRate);
    else
        engine.reinitialize();
    engine.setParameterClamped(4, PlexonProcessor_v5::oversamplingForSampleRate(sampleRate));
}
