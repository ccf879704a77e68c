/*
 * Tests a stereo wrapper that runs a Chebyshev II low pass either itself (mode 0) or as a
 * linear-phase FIR copy of its response, 2^(mode + 7) taps long for modes 1 to 9. The helpers
 * build the wrapper around a low pass it owns while keeping a raw pointer to that low pass, fill
 * stereo noise and feed buffers in place in fixed blocks. The tests cover IIR identity with a
 * standalone filter, FIR length and latency, impulse output, mode switches, redesign requests
 * after the inner filter changes, trim clamping and allocation-free processing.
 */
#include "AllocationGuard.h"
#include "ChebyshevIILowPassProcessor.h"
#include "IirOrLinearPhaseFilter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

namespace
{

// The wrapper owns the low pass; lowPass points into it and stays valid only as long as multi
// lives.
struct MultiFilter
{
    std::unique_ptr<plexon::IirOrLinearPhaseFilter> multi;
    // Lets a test change the inner filter after ownership has moved, as a host would, to see
    // whether the wrapper notices.
    plexon::ChebyshevIILowPassProcessor* lowPass;
};

// The cutoff is set on the low pass before the wrapper takes it, and the sample rate is set last,
// so the FIR tests can read a design right after this returns.
MultiFilter makeMultiFilter(double cutoff, int mode, double rate = 44100.0)
{
    auto lowPass = std::make_unique<plexon::ChebyshevIILowPassProcessor>(2);
    // Taken before the std::move below, which leaves lowPass empty.
    auto* raw = lowPass.get();
    raw->setParameter(plexon::ChebyshevIILowPassProcessor::Parameter::cutoff, cutoff);
    MultiFilter m {std::make_unique<plexon::IirOrLinearPhaseFilter>(2, std::move(lowPass)), raw};
    m.multi->setParameter(plexon::IirOrLinearPhaseFilter::Parameter::mode, mode);
    m.multi->setSampleRate(rate);
    return m;
}

// Left is filled first, then right, from one generator, so a seed always gives the same pair of
// channels.
StereoBuffer noiseBuffer(int frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    StereoBuffer buffer(frames);
    for (int c = 0; c < 2; ++c)
        for (auto& v : buffer[c])
            v = dist(rng);
    return buffer;
}

// Processes in place in chunks of block frames, with the last chunk shorter: 3000 frames in blocks
// of 512 give five full calls and one of 440.
void runBlocks(plexon::Processor& p, StereoBuffer& buffer, int block)
{
    for (int start = 0; start < buffer.frames(); start += block)
    {
        double* channels[2] = {buffer[0].data() + start, buffer[1].data() + start};
        p.process(channels, std::min(block, buffer.frames() - start));
    }
}

TEST(IirOrLinearPhaseFilter, IIRModeRunsTheFilterItself)
{
    // Mode 0 is the plain IIR path, so no latency is reported.
    auto m = makeMultiFilter(5000.0, 0);
    plexon::ChebyshevIILowPassProcessor reference(2);
    reference.setParameter(plexon::ChebyshevIILowPassProcessor::Parameter::cutoff, 5000.0);
    reference.setSampleRate(44100.0);
    EXPECT_EQ(m.multi->getLatency(), 0);

    auto buffer = noiseBuffer(3000, 1);
    // A copy, so the wrapper and the reference see identical input.
    auto expected = buffer;
    runBlocks(*m.multi, buffer, 512);
    runBlocks(reference, expected, 512);
    // Exact vector equality: the wrapper must not change a single rounding of the filter it wraps.
    EXPECT_EQ(buffer[0], expected[0]);
    EXPECT_EQ(buffer[1], expected[1]);
}

TEST(IirOrLinearPhaseFilter, FIRModesUseTheirLengthAndReportItsLatency)
{
    for (int mode = 1; mode <= 9; ++mode)
    {
        SCOPED_TRACE(mode);
        auto m = makeMultiFilter(12000.0, mode);
        // Mode 1 gives 256 taps and latency 127; mode 3 gives 1024 and 511; mode 9 gives 65536 and
        // 32767.
        const int n = 1 << (mode + 7);
        EXPECT_EQ(m.multi->getFIR().getLength(), n);
        EXPECT_EQ(m.multi->getLatency(), n / 2 - 1);
    }
}

TEST(IirOrLinearPhaseFilter, FIRModeOutputIsTheDesignedLinearPhaseCopy)
{
    auto m = makeMultiFilter(12000.0, 3);
    ASSERT_EQ(m.multi->getLatency(), 511);
    const auto& taps = m.multi->getFIR().getImpulseResponse(0);

    // An impulse comes out as the designed response, centred on the latency, from the first tap
    // in use up to where the tail below 1e-6 was trimmed.
    const int first = m.multi->getFIR().getEffectiveResponseStart(0);
    const int used = m.multi->getFIR().getEffectiveResponseLength(0);
    StereoBuffer buffer(2048);
    // A unit impulse on the left at frame 0 and a negative one on the right at frame 1, so the
    // right channel must be the negated response shifted by one frame.
    buffer[0][0] = 1.0;
    buffer[1][1] = -1.0;
    runBlocks(*m.multi, buffer, 1024);
    for (int i = 0; i < 1023; ++i)
    {
        // Outside the span from first to used, the output must be zero, since trimmed taps are not
        // applied.
        const double tap = i >= first && i < used ? taps.at(i) : 0.0;
        ASSERT_NEAR(buffer[0][static_cast<size_t>(i)], tap, 1e-14);
        ASSERT_NEAR(buffer[1][static_cast<size_t>(i + 1)], -tap, 1e-14);
    }
    // Taps mirror each other about index 511, which is what makes the phase linear.
    EXPECT_EQ(taps.at(511 - 100), taps.at(511 + 100));
    // The output peaks at the reported latency.
    EXPECT_EQ(*std::max_element(buffer[0].begin(), buffer[0].end()), buffer[0][511]);
}

TEST(IirOrLinearPhaseFilter, ModeSwitchesTakeEffectAtOnceAndUnknownModesChangeNothing)
{
    auto m = makeMultiFilter(12000.0, 3);
    const auto& mode = m.multi->getParameterProperties(plexon::IirOrLinearPhaseFilter::Parameter::mode);
    EXPECT_EQ(mode.valueToText(mode, 3.0), "FIR 1024");

    // 10 is beyond the ten named modes: it is stored and read back, but it has no name and leaves
    // the FIR of mode 3 running.
    m.multi->setParameter(plexon::IirOrLinearPhaseFilter::Parameter::mode, 10.0);
    EXPECT_EQ(m.multi->getParameter(plexon::IirOrLinearPhaseFilter::Parameter::mode), 10.0);
    EXPECT_EQ(mode.valueToText(mode, 10.0), "");
    EXPECT_EQ(m.multi->getLatency(), 511); // the FIR stays active

    m.multi->setParameter(plexon::IirOrLinearPhaseFilter::Parameter::mode, 0.0);
    EXPECT_EQ(m.multi->getLatency(), 0);
    // Returning from IIR to mode 3 needs no redesign, so the latency of 511 is back at once.
    m.multi->setParameter(plexon::IirOrLinearPhaseFilter::Parameter::mode, 3.0);
    EXPECT_EQ(m.multi->getLatency(), 511); // the design of length 1024 is still loaded

    // update re-applies the current mode without changing it.
    m.multi->update();
    EXPECT_EQ(m.multi->getParameter(plexon::IirOrLinearPhaseFilter::Parameter::mode), 3.0);
    EXPECT_EQ(m.multi->getLatency(), 511);

    // Index 0 is the IIR, index i above that names a FIR of 2^(i + 7) taps.
    const char* names[] = {"IIR",      "FIR 256",  "FIR 512",   "FIR 1024",  "FIR 2048",
                           "FIR 4096", "FIR 8192", "FIR 16384", "FIR 32768", "FIR 65536"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(mode.valueToText(mode, i), names[i]);
}

TEST(IirOrLinearPhaseFilter, FilterChangesAskForARedesignOnlyInFIRModes)
{
    // IIR mode and FIR mode 2, which has 512 taps.
    for (int mode : {0, 2})
    {
        SCOPED_TRACE(mode);
        auto m = makeMultiFilter(12000.0, mode);
        ASSERT_FALSE(m.multi->needsInitialization());

        m.lowPass->setParameterClamped(plexon::ChebyshevIILowPassProcessor::Parameter::cutoff, 6000.0);
        // Only a FIR mode asks for initialization, because only it holds a copy of the response
        // that the cutoff change makes stale.
        EXPECT_EQ(m.multi->needsInitialization(), mode != 0);
        m.multi->initializeIfNeeded();
        EXPECT_FALSE(m.multi->needsInitialization());
    }

    // The redesign picks up the new cutoff: the response now matches a fresh design at 6000 Hz.
    auto changed = makeMultiFilter(12000.0, 2);
    changed.lowPass->setParameterClamped(plexon::ChebyshevIILowPassProcessor::Parameter::cutoff, 6000.0);
    changed.multi->initializeIfNeeded();
    auto fresh = makeMultiFilter(6000.0, 2);
    const auto& a = changed.multi->getFIR().getImpulseResponse(0);
    const auto& b = fresh.multi->getFIR().getImpulseResponse(0);
    ASSERT_EQ(a.getSize(), b.getSize());
    // Exact tap equality: the redesign must give the same doubles as a design made from scratch.
    for (int i = 0; i < a.getSize(); ++i)
        ASSERT_EQ(a.at(i), b.at(i)) << "tap " << i;
}

TEST(IirOrLinearPhaseFilter, TrimValueIsClampedBeforeItReachesTheFIR)
{
    auto m = makeMultiFilter(12000.0, 1);
    // Even the lowest trim value marks the FIR for redesign.
    m.multi->setParameter(plexon::IirOrLinearPhaseFilter::Parameter::trimFirTail, 0.0);
    EXPECT_EQ(m.multi->getParameter(plexon::IirOrLinearPhaseFilter::Parameter::trimFirTail), 0.0);
    EXPECT_TRUE(m.multi->needsInitialization());
    // 5 is clamped to 1 in both the wrapper and its FIR; -3 below is clamped to 0.
    m.multi->setParameter(plexon::IirOrLinearPhaseFilter::Parameter::trimFirTail, 5.0);
    EXPECT_EQ(m.multi->getFIR().getParameter(plexon::FIRFilterProcessor::Parameter::trimTail), 1.0);
    EXPECT_EQ(m.multi->getParameter(plexon::IirOrLinearPhaseFilter::Parameter::trimFirTail), 1.0);
    m.multi->setParameter(plexon::IirOrLinearPhaseFilter::Parameter::trimFirTail, -3.0);
    EXPECT_EQ(m.multi->getParameter(plexon::IirOrLinearPhaseFilter::Parameter::trimFirTail), 0.0);
    const auto& trim = m.multi->getParameterProperties(plexon::IirOrLinearPhaseFilter::Parameter::trimFirTail);
    EXPECT_EQ(trim.valueToText(trim, 1.0), "On");
}

TEST(IirOrLinearPhaseFilter, ProcessAndModeSwitchesDoNotAllocate)
{
    // Mode 8 at 96 kHz is the longest design run here.
    auto m = makeMultiFilter(12000.0, 8, 96000.0); // FIR 32768 at 96 kHz
    auto buffer = noiseBuffer(1024, 2);
    // Built after setup, so only allocations inside the loop are counted.
    AllocationGuard guard;
    // Block sizes of 1024, 0, 1 and 1023 frames, each processed in FIR and in IIR mode, with a
    // switch between them.
    for (int frames : {1024, 0, 1, 1023})
    {
        m.multi->process(buffer.get(), frames);
        m.multi->setParameter(plexon::IirOrLinearPhaseFilter::Parameter::mode, 0.0);
        m.multi->process(buffer.get(), frames);
        m.multi->setParameter(plexon::IirOrLinearPhaseFilter::Parameter::mode, 8.0);
    }
    EXPECT_EQ(guard.getAllocationCount(), 0);
}

} // namespace
