// Speed of the whole mastering engine and of each of its stages, on stereo noise.
// BM_Engine: host rate, resolution mode, subnormals flushed (1, as the plug-in shell runs the
// engine) or not (0); counters in multiples of real time on one core. Unflushed, a decayed
// peak-hold state can stick at a subnormal value and slow every operation on it.
// BM_Stage: each stage built and tuned as in the engine, at the rate it runs at inside it (the
// inner stages at twice a 44.1 kHz host rate); "ns_per_host_sample" sums to the engine's cost,
// so each stage's share of the total can be read off directly.
#include "BassSplitProcessor.h"
#include "BlockSize.h"
#include "BypassableGainProcessor.h"
#include "DynamicsProcessor.h"
#include "HPFBiquadProcessor.h"
#include "HarmonicsProcessor.h"
#include "IirOrLinearPhaseFilter.h"
#include "LSFBiquadProcessor.h"
#include "MSProcessor.h"
#include "MultimodeResamplingProcessor.h"
#include "PlexonEngineSetup.h"
#include "PlexonTuning.h"
#include "ProcessingChain.h"
#include "SPPMLevelMeterProcessor.h"
#include "ScopedFlushToZero.h"
#include "ShapingFilters.h"
#include "TransientDesigner.h"
#include "TruePeakDeExpander.h"
#include "TruePeakSoftClipper.h"

#include <benchmark/benchmark.h>


#include <memory>
#include <random>
#include <vector>

using plexon::BassSplitProcessor;
using plexon::DynamicsProcessor;
using plexon::HarmonicsProcessor;
using plexon::PlexonEngineSetup;
using plexon::PlexonTuning;
using plexon::TruePeakDeExpander;
using plexon::TruePeakSoftClipper;

namespace
{
constexpr int blockSize = plexon::maxBlockFrames;

std::vector<double> noise(unsigned seed, int length, double amplitude)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> v(static_cast<size_t>(length));
    for (auto& s : v)
        s = dist(rng);
    return v;
}

// Runs `processor` on 1024-frame blocks of fresh noise copies; `hostRate` converts to real time.
void runBlocks(benchmark::State& state, plexon::Processor& processor, double hostRate, int framesPerHostBlock,
               bool flushSubnormals = true)
{
    const plexon::ScopedFlushToZero flush(flushSubnormals);
    const int frames = blockSize;
    const auto left = noise(1, frames, 0.5), right = noise(2, frames, 0.5);
    std::vector<double> l(left), r(right);
    double* channels[] = {l.data(), r.data()};
    for (auto _ : state)
    {
        std::copy(left.begin(), left.end(), l.begin());
        std::copy(right.begin(), right.end(), r.begin());
        processor.process(channels, frames);
        benchmark::ClobberMemory();
    }
    // frames at the stage's rate correspond to framesPerHostBlock host samples.
    state.counters["x_realtime"] =
        benchmark::Counter(framesPerHostBlock / hostRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_host_sample"] = benchmark::Counter(
        framesPerHostBlock * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Engine(benchmark::State& state)
{
    const double fs = static_cast<double>(state.range(0));
    auto engine = PlexonEngineSetup::createEngine(static_cast<int>(state.range(1)));
    PlexonEngineSetup::prepareForSampleRate(*engine, fs);
    runBlocks(state, *engine, fs, blockSize, state.range(2) != 0);
}
BENCHMARK(BM_Engine)
    ->ArgsProduct({{44100, 96000}, {0, 1}, {1, 0}})
    ->ArgNames({"rate", "highres", "flush"})
    ->Unit(benchmark::kMicrosecond);

// The engine at 44.1 kHz fed 1024 frames per iteration in host blocks of "block" frames: the
// per-frame cost at 64 against 1024 shows what a small host block costs on top.
void BM_EngineHostBlock(benchmark::State& state)
{
    const double fs = 44100.0;
    const int hostBlock = static_cast<int>(state.range(1));
    auto engine = PlexonEngineSetup::createEngine(static_cast<int>(state.range(0)));
    PlexonEngineSetup::prepareForSampleRate(*engine, fs);
    const plexon::ScopedFlushToZero flush(true);
    const auto left = noise(1, blockSize, 0.5), right = noise(2, blockSize, 0.5);
    std::vector<double> l(left), r(right);
    for (auto _ : state)
    {
        std::copy(left.begin(), left.end(), l.begin());
        std::copy(right.begin(), right.end(), r.begin());
        for (int start = 0; start < blockSize; start += hostBlock)
        {
            double* channels[] = {l.data() + start, r.data() + start};
            engine->process(channels, hostBlock);
        }
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter(blockSize / fs, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_host_sample"] = benchmark::Counter(
        blockSize * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EngineHostBlock)
    ->ArgsProduct({{0, 1}, {64, 1024}})
    ->ArgNames({"highres", "block"})
    ->Unit(benchmark::kMicrosecond);

void tune(plexon::Controllable& stage, PlexonTuning::Stage which)
{
    for (const auto& v : PlexonTuning::getValues())
        if (v.stage == which)
            stage.setParameterClamped(v.parameter, v.value);
}

std::unique_ptr<plexon::Processor> makeStage(int index, bool highResolution, double& rateFactor)
{
    using Stage = PlexonTuning::Stage;
    rateFactor = 2.0; // inner chain stages run at twice the host rate
    switch (index)
    {
        case 0:
        {
            rateFactor = 1.0;
            auto gain = std::make_unique<plexon::BypassableGainProcessor>(2, -30, 30, 0);
            gain->setParameter(0, 3.0);
            gain->setParameter(1, 1.0);
            return gain;
        }
        case 1: rateFactor = 1.0; return std::make_unique<plexon::SPPMLevelMeterProcessor>(2);
        case 2:
        {
            rateFactor = 1.0;
            auto resampler = std::make_unique<plexon::MultimodeResamplingProcessor>(
                2, std::make_unique<plexon::ProcessingChain>(2));
            resampler->setParameter(1, 2);
            resampler->setParameter(0, 1);
            return resampler;
        }
        case 3:
        {
            auto eq = std::make_unique<plexon::TwoSectionBiquadFilter>(2, plexon::midSideShapingEqLayout);
            tune(*eq, Stage::shapingEq);
            auto filter = std::make_unique<plexon::IirOrLinearPhaseFilter>(2, std::move(eq));
            filter->setParameter(0, highResolution ? 8 : 0);
            return filter;
        }
        case 4:
        {
            auto deExpander = std::make_unique<TruePeakDeExpander>(2);
            tune(*deExpander, Stage::deExpander);
            return deExpander;
        }
        case 5:
        {
            auto designer = std::make_unique<plexon::TransientDesigner>(2);
            tune(*designer, Stage::transientDesigner);
            auto split = std::make_unique<BassSplitProcessor>(2, std::move(designer));
            split->setParameter(0, highResolution ? 4 : 1);
            tune(*split, Stage::bassSplit);
            return split;
        }
        case 6:
        {
            // The compressor with its side-chain filter; the filter is kept alive by a chain slot.
            auto chain = std::make_unique<plexon::ProcessingChain>(2);
            auto shelf = std::make_unique<plexon::LSFBiquadProcessor>(2);
            tune(*shelf, Stage::sidechainShelf);
            auto sidechain = std::make_unique<plexon::IirOrLinearPhaseFilter>(2, std::move(shelf));
            sidechain->setParameter(0, highResolution ? 3 : 0);
            auto compressor = std::make_unique<DynamicsProcessor>(2);
            compressor->setSidechainFilter(sidechain.release()); // leaked on purpose: lives for the run
            compressor->setParameter(7, PlexonEngineSetup::compressorLookaheadSeconds);
            tune(*compressor, Stage::compressor);
            chain->addProcessor(std::make_unique<plexon::MSProcessor>(2, true));
            chain->addProcessor(std::move(compressor));
            chain->addProcessor(std::make_unique<plexon::MSProcessor>(2, false));
            return chain;
        }
        case 7:
        case 8:
        {
            const bool first = index == 7;
            auto dynamics = std::make_unique<DynamicsProcessor>(2);
            dynamics->setParameter(7, PlexonEngineSetup::harmonicsLookaheadSeconds);
            tune(*dynamics, first ? Stage::harmonics1Dynamics : Stage::harmonics2Dynamics);
            auto shaperFilter = std::make_unique<plexon::TwoSectionBiquadFilter>(2, plexon::harmonicsShapingFilterLayout);
            tune(*shaperFilter, first ? Stage::harmonics1Shaper : Stage::harmonics2Shaper);
            auto shaper = std::make_unique<plexon::IirOrLinearPhaseFilter>(2, std::move(shaperFilter));
            shaper->setParameter(0, highResolution ? 8 : 0);
            auto highPass = std::make_unique<plexon::HPFBiquadProcessor>(2);
            highPass->setParameter(0, 33.0);
            auto filterChain = std::make_unique<plexon::ProcessingChain>(2);
            filterChain->addProcessor(std::move(shaper));
            filterChain->addProcessor(std::move(highPass));
            auto harmonics = std::make_unique<HarmonicsProcessor>(2, std::move(filterChain), std::move(dynamics));
            tune(*harmonics, first ? Stage::harmonics1 : Stage::harmonics2);
            return harmonics;
        }
        default:
        {
            rateFactor = 1.0;
            auto clipper = std::make_unique<TruePeakSoftClipper>(2);
            tune(*clipper, Stage::clipper);
            return clipper;
        }
    }
}

const char* stageNames[] = {"input gain", "input meter", "oversampling x2 (adaptive, empty child)",
                            "shaping EQ",  "de-expander", "bass split",
                            "M/S compressor", "harmonics 1", "harmonics 2",
                            "clipper"};

void BM_Stage(benchmark::State& state)
{
    const double hostRate = 44100.0;
    const int index = static_cast<int>(state.range(0));
    double rateFactor = 1.0;
    auto stage = makeStage(index, state.range(1) != 0, rateFactor);
    stage->setSampleRate(hostRate * rateFactor);
    stage->initializeIfNeeded();
    state.SetLabel(stageNames[index]);
    runBlocks(state, *stage, hostRate, static_cast<int>(blockSize / rateFactor));
}
BENCHMARK(BM_Stage)->ArgsProduct({benchmark::CreateDenseRange(0, 9, 1), {0, 1}})->ArgNames({"stage", "highres"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
