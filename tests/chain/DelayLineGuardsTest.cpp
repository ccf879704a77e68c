/*
 * Each case changes a latency after the processor has already sized its delay lines. One attaches
 * a sidechain filter late, one changes a child's look-ahead through a kept pointer, and one
 * changes the engine compressor's look-ahead after a block. The next process call must then fail
 * with an assertion that names the processor. errorText turns that failure into a string, and the
 * whole string is compared with the expected text built by assertionText.
 */
#include "DynamicsProcessor.h"
#include "ErrorText.h"
#include "HarmonicsProcessor.h"
#include "PlexonEngineSetup.h"
#include "StubProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using plexon::DynamicsProcessor;
using plexon::HarmonicsProcessor;
using plexon::PlexonEngineSetup;

// A latency that changes behind a processor's back (a child re-initialized on its own) must be
// caught before the delay line runs out of step with the audio.
namespace
{

struct GuardCase
{
    const char* description;
    std::function<std::string()> run;
    std::string expected;
};

// The 5-sample filter is attached after setSampleRate, so the delay line was sized without it.
// Static keeps the filter alive beyond the processor that points to it.
std::string dynamicsGivenALatentSidechainAfterPrepare()
{
    static StubProcessor filter(2, 5);
    DynamicsProcessor dynamics(2);
    dynamics.setSampleRate(48000.0);
    dynamics.setParameter(DynamicsProcessor::Parameter::lookahead, 0.001);
    dynamics.setSidechainFilter(&filter);
    StereoBuffer buffer(16);
    return errorText([&] { dynamics.process(buffer.get(), 16); });
}

std::string harmonicsWhoseDynamicsChangedLookahead()
{
    auto dynamics = std::make_unique<DynamicsProcessor>(2);
    // The raw pointer is taken before the unique_ptr moves into the harmonics processor, so the
    // test can change the child behind its parent's back.
    auto* inner = dynamics.get();
    HarmonicsProcessor harmonics(2, std::make_unique<StubProcessor>(2), std::move(dynamics));
    harmonics.setSampleRate(48000.0);
    inner->setParameter(DynamicsProcessor::Parameter::lookahead, 0.001);
    StereoBuffer buffer(16);
    return errorText([&] { harmonics.process(buffer.get(), 16); });
}

std::string engineWhoseCompressorChangedLookahead()
{
    auto engine = PlexonEngineSetup::createPreparedEngine({.sampleRate = 48000.0});
    StereoBuffer buffer(16);
    // One block runs first, at the latency the engine was prepared with.
    engine->process(buffer.get(), 16);
    // Setting 2 ms grows the compressor's look-ahead, while the engine's bypass line stays at 113
    // samples.
    engine->getCompressor().setParameterClamped(DynamicsProcessor::Parameter::lookahead, 0.002);
    return errorText([&] { engine->process(buffer.get(), 16); });
}

TEST(DelayLineGuards, NameTheProcessorWhoseLatencyMoved)
{
    const GuardCase cases[] = {
        {"dynamics", dynamicsGivenALatentSidechainAfterPrepare,
         assertionText("Delay line not set up properly in Processor ID 10700", "impl->delayLine[c].getSize() == lat")},
        {"harmonics", harmonicsWhoseDynamicsChangedLookahead,
         assertionText("Filter delay not set up properly in Processor ID 10100", "filterDelay[c].getSize() == lat")},
        // The engine's latency at 48 kHz is 113 samples until the compressor's look-ahead grows.
        {"engine bypass", engineWhoseCompressorChangedLookahead,
         assertionText("Delay line not set up properly: 113", "processorLatency == line.getSize()")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.run(), c.expected);
    }
}

} // namespace
