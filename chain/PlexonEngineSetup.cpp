/*
 * Builds and prepares engines the same way for every owner. createEngine constructs a stereo
 * engine at a provisional rate, initializes its topology, fixes the lookaheads and the input
 * meter's release, and applies the resolution mode and the tuning. prepare then moves a built
 * engine to the host rate and applies oversampling, resolution and the per-block settings, in that
 * order. createPreparedEngine chains the two in low-latency mode.
 */
#include "PlexonEngineSetup.h"

#include "DynamicsProcessor.h"
#include "SPPMLevelMeterProcessor.h"

namespace plexon
{

std::unique_ptr<PlexonEngine> PlexonEngineSetup::createPreparedEngine(const Settings& settings)
{
    // Built in low-latency mode; prepare then switches to settings.resolutionMode, which costs one
    // more re-initialization when high resolution is asked for.
    auto engine = createEngine(PlexonEngine::lowLatency);
    prepare(*engine, settings);
    return engine;
}

std::unique_ptr<PlexonEngine> PlexonEngineSetup::createEngine(int resolutionMode)
{
    auto engine = std::make_unique<PlexonEngine>(numChannels, false, false);
    // initialize needs a rate; prepare later replaces this provisional one.
    engine->setSampleRate(provisionalSampleRate);
    engine->initialize();

    using Dynamics = DynamicsProcessor::Parameter;
    engine->getCompressor().setParameterClamped(Dynamics::lookahead, compressorLookaheadSeconds);
    engine->getHarmonicsDynamics(0).setParameterClamped(Dynamics::lookahead, harmonicsLookaheadSeconds);
    engine->getHarmonicsDynamics(1).setParameterClamped(Dynamics::lookahead, harmonicsLookaheadSeconds);
    engine->setResolutionMode(resolutionMode);
    // One re-initialization picks up the resolution mode set just above together with the new
    // lookaheads.
    engine->reinitialize();
    auto& inputMeter = engine->getInputMeter();
    inputMeter.setPeakReleaseSeconds(inputMeterPeakReleaseSeconds);
    inputMeter.reinitialize();

    // applyTuning re-initializes the engine once more after writing the tuned values.
    engine->applyTuning();
    return engine;
}

void PlexonEngineSetup::prepare(PlexonEngine& engine, const Settings& settings)
{
    if (engine.getSampleRate() != settings.sampleRate)
        engine.setSampleRate(settings.sampleRate);
    else
        engine.reinitialize();
    // For example, 44100 Hz gives 4 (adaptive x2) and 96000 Hz gives 0. It is set on every call,
    // and each set re-initializes.
    engine.setParameterClamped(PlexonEngine::RebuildParameter::oversampling,
                               PlexonEngine::oversamplingForSampleRate(settings.sampleRate));
    // Each switch re-initializes: only a change of mode is worth one.
    if (engine.getParameter(PlexonEngine::RebuildParameter::resolution) != settings.resolutionMode)
        engine.setParameterClamped(PlexonEngine::RebuildParameter::resolution, settings.resolutionMode);

    using Block = PlexonEngine::BlockParameter;
    // The per-block values come after every rebuild; setParameterClamped keeps them inside the
    // property ranges, -30 to 30 dB for both gains.
    engine.setParameterClamped(Block::inputGain, settings.inputGainDb);
    engine.setParameterClamped(Block::outputGain, settings.outputGainDb);
    engine.setParameterClamped(Block::processingEnabled, settings.processingEnabled ? 1.0 : 0.0);
    engine.setParameterClamped(Block::matchLoudness, settings.matchLoudness ? 1.0 : 0.0);
}

} // namespace plexon
