/*
 * Tests FIRFilterProcessor, which designs its impulse response by running audio through a child
 * processor once the sample rate is set, then shapes it with a window and convolves audio with it.
 * Most tests build the design with designPassThrough around a RecordingChild, so the expected
 * response is a single unit tap at the latency. The tests check the design's latency and taps, the
 * chunking of the measurement, windowValue on its own, how parameters are stored and named, the
 * redesign hook, a linear-phase copy of a Chebyshev II low-pass, tail trimming, and lengths too
 * short to design.
 */
#include "CascadeResponse.h"
#include "ChebyshevIILowPassProcessor.h"
#include "ErrorText.h"
#include "FIRFilterProcessor.h"
#include "StubProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>

namespace
{

constexpr double pi = std::numbers::pi;

using FIRParameter = plexon::FIRFilterProcessor::Parameter;
using ChebyshevParameter = plexon::ChebyshevIILowPassProcessor::Parameter;

// FFT round trip of a unit impulse: exact to a few units in the last place.
constexpr double designRounding = 1e-15;

// A child that passes audio unchanged and records how it was driven.
class RecordingChild : public StubProcessor
{
public:
    // Passes the channel count to StubProcessor, which does the audio handling. Only the two
    // counters below are added.
    explicit RecordingChild(int channels) : StubProcessor(channels) {}
    void process(double** channels, int numFrames) override
    {
        largestCall = std::max(largestCall, numFrames);
        framesSeen += numFrames;
        StubProcessor::process(channels, numFrames);
    }
    // Both counters start at zero and only grow, so they add up every call made since
    // construction.
    int largestCall = 0;
    int framesSeen = 0;
};

// Holds the filter and a view of its child. The child itself is owned by fir.
struct Designed
{
    std::unique_ptr<plexon::FIRFilterProcessor> fir;
    // Points into the child that fir now owns, so it is valid only while fir is alive.
    RecordingChild* child;
};

// The setup order matters, because the tests below find the child already measured once
// setSampleRate returns. Phase, length and leading zeros are therefore all set before the rate.
Designed designPassThrough(int length, double phase, int leadingZeros, double rate = 48000.0)
{
    Designed d {std::make_unique<plexon::FIRFilterProcessor>(2), nullptr};
    auto child = std::make_unique<RecordingChild>(2);
    // Taken before the move, since the unique_ptr is empty afterwards.
    d.child = child.get();
    d.fir->setChild(0, std::move(child));
    d.fir->setParameter(FIRParameter::phase, phase);
    d.fir->setLength(length);
    d.fir->setLeadingZeros(leadingZeros);
    d.fir->setSampleRate(rate);
    return d;
}

TEST(FIRFilterProcessor, PassThroughChildGivesAUnitImpulseAtTheLatency)
{
    const struct
    {
        int length;
        double phase;
        int leadingZeros;
    } cases[] = {{256, 0.0, 0}, {256, 1.0, 0}, {1024, 0.5, 5}, {4096, 0.0, 17}, {3000, 0.0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "N " << c.length << ", phase " << c.phase << ", zeros " << c.leadingZeros);
        auto d = designPassThrough(c.length, c.phase, c.leadingZeros);
        // For example, N 1024 with 5 zeros gives 512 - 1 + 5 = 516, and N 3000 with none gives
        // 1499.
        const int latency = c.length / 2 - 1 + c.leadingZeros;
        EXPECT_EQ(d.fir->getLatency(), latency);

        const auto& taps = d.fir->getImpulseResponse(0);
        // The leading zeros lengthen the response. For example, 4096 + 17 gives 4113 taps.
        ASSERT_EQ(taps.getSize(), c.length + c.leadingZeros);
        for (int i = 0; i < taps.getSize(); ++i)
            ASSERT_NEAR(taps.at(i), i == latency ? 1.0 : 0.0, designRounding) << "tap " << i;

        // The audio comes out delayed by exactly the latency, on both channels.
        StereoBuffer buffer(6000);
        buffer[0] = makeSine(440.0, 48000.0, 6000);
        buffer[1] = makeSine(3000.0, 48000.0, 6000, 0.5, 1.0);
        const auto dry0 = buffer[0], dry1 = buffer[1];
        // Six calls of 1000 frames each. The output spans block boundaries, so the delay has to
        // carry over between calls.
        for (int start = 0; start < 6000; start += 1000)
        {
            double* p[2] = {buffer[0].data() + start, buffer[1].data() + start};
            d.fir->process(p, 1000);
        }
        // Starts at the latency, because the first output samples come from the silence before the
        // input.
        for (int i = latency; i < 6000; ++i)
        {
            ASSERT_NEAR(buffer[0][static_cast<size_t>(i)], dry0[static_cast<size_t>(i - latency)], 1e-12);
            ASSERT_NEAR(buffer[1][static_cast<size_t>(i)], dry1[static_cast<size_t>(i - latency)], 1e-12);
        }
    }
}

TEST(FIRFilterProcessor, LegacyBlackmanIsExactlyOneAtTheCentreOfTheMirroredResponse)
{
    auto d = designPassThrough(256, 0.0, 0);
    // Tap 127 is N/2 - 1, the legacy centre, and must be exactly 1 rather than merely close. The
    // last tap, 255, is exactly 0.
    EXPECT_EQ(d.fir->getImpulseResponse(0).at(127), 1.0);
    EXPECT_EQ(d.fir->getImpulseResponse(0).at(255), 0.0);
}

TEST(FIRFilterProcessor, MeasuresTheChildInChunksOfAtMost1024AndLeavesItPrepared)
{
    auto d = designPassThrough(65536, 0.0, 0);
    // 65536 frames in calls of at most 1024 makes 64 calls. As with 2500 -> 625 below, the
    // expected sizes are the length halved until it is no more than 1024.
    EXPECT_EQ(d.child->largestCall, 1024);
    EXPECT_EQ(d.child->framesSeen, 65536);
    // Prepared before measuring and again after, so measuring leaves no state behind.
    EXPECT_EQ(d.child->prepareCalls, 2);
    EXPECT_EQ(d.child->getSampleRate(), 48000.0);

    auto odd = designPassThrough(2500, 0.0, 0); // 2500 -> 1250 -> 625 per call
    EXPECT_EQ(odd.child->largestCall, 625);
    EXPECT_EQ(odd.child->framesSeen, 2500);
}

TEST(FIRFilterProcessor, WindowsUseTheirDenominatorAndCentre)
{
    using F = plexon::FIRFilterProcessor;
    // Worked case: with denominator 258 - 2 = 256, tap 64 is a quarter of the span. The cosine
    // arguments become pi/2 and pi, so Hann gives 0.5 - 0.5 cos(pi/2) = 0.5, and tap 128 gives
    // 1.0.
    const struct
    {
        int type;
        int length;
        int tap;
        double expected;
    } cases[] = {
        // Legacy windows: denominator N - 2, centre N/2 - 1.
        {F::blackmanLegacy, 256, 127, 1.0},
        {F::blackmanLegacy, 256, 0, 0.0},
        {F::blackmanLegacy, 258, 64, 0.42 - 0.5 * std::cos(pi / 2) + 0.08 * std::cos(pi)},
        {F::hannLegacy, 258, 64, 0.5},
        {F::hannLegacy, 258, 128, 1.0},
        // The others: denominator N - 1, centre (N - 1) / 2.
        {F::blackman, 257, 128, 1.0},
        {F::blackman, 257, 64, 0.42 - 0.5 * std::cos(pi / 2) + 0.08 * std::cos(pi)},
        {F::hann, 257, 64, 0.5},
        {F::squaredHann, 257, 64, std::sqrt(0.5)},
        {F::squaredHann, 257, 0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << ", N " << c.length << ", tap " << c.tap);
        EXPECT_NEAR(F::windowValue(c.type, c.tap, c.length), c.expected, 1e-15);
    }
}

TEST(FIRFilterProcessor, InvalidWindowFailsAtDesignTime)
{
    auto d = designPassThrough(256, 0.0, 0);
    // The window parameter is only stored and marked here. The out-of-range type is caught by the
    // assertion when the design runs at reinitialize.
    d.fir->setParameter(FIRParameter::window, 5.0);
    EXPECT_TRUE(d.fir->needsInitialization());
    EXPECT_EQ(errorText([&] { d.fir->reinitialize(); }), assertionText("Invalid type: 5", "windowType >= blackmanLegacy && windowType <= squaredHann"));
}

TEST(FIRFilterProcessor, ParametersStoreValuesMarkForRedesignAndNameThemselves)
{
    plexon::FIRFilterProcessor fir(2);
    EXPECT_EQ(fir.getParameter(FIRParameter::trimTail), 1.0); // trims by default
    fir.setParameter(FIRParameter::trimTail, 0.0);
    EXPECT_EQ(fir.getParameter(FIRParameter::trimTail), 0.0);
    EXPECT_FALSE(fir.getTrimTail());
    fir.setParameter(FIRParameter::window, 3.9);
    // A fractional window type is stored truncated: 3.9 becomes 3.
    EXPECT_EQ(fir.getParameter(FIRParameter::window), 3.0);
    fir.setParameter(FIRParameter::phase, 0.25);
    EXPECT_EQ(fir.getParameter(FIRParameter::phase), 0.25);
    EXPECT_TRUE(fir.needsInitialization());

    const auto& window = fir.getParameterProperties(FIRParameter::window);
    // Index 5, one past the last valid window type, has a name of its own rather than failing.
    const char* names[] = {"Blackman (legacy)", "Blackman", "Hann (legacy)", "Hann", "Squared Hann", "Unknown"};
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(window.valueToText(window, i), names[i]);
    const auto& trim = fir.getParameterProperties(FIRParameter::trimTail);
    EXPECT_EQ(trim.valueToText(trim, 0.0), "Off");
    EXPECT_EQ(trim.valueToText(trim, 1.0), "On");
    EXPECT_EQ(fir.getParameterProperties(0).name, "P0");
}

TEST(FIRFilterProcessor, RedesignOnChildChangesFollowsTheHook)
{
    plexon::FIRFilterProcessor fir(1);
    // With no hook set, every child change asks for a redesign. Once a hook is set, its answer
    // decides.
    EXPECT_TRUE(fir.handleParameterChange(nullptr, 0, 0.0));
    bool answer = false;
    fir.setNeedsRedesign([&] { return answer; });
    EXPECT_FALSE(fir.handleParameterChange(nullptr, 0, 0.0));
    answer = true;
    EXPECT_TRUE(fir.handleParameterChange(nullptr, 0, 0.0));
}

// The linear-phase copy of a Chebyshev II low-pass: exactly symmetric, with the IIR's magnitude
// except for the smoothing of the window (whose main lobe is a few bins of fs / N wide).
TEST(FIRFilterProcessor, LinearPhaseCopyOfAnIIRFilterIsSymmetricAndKeepsItsMagnitude)
{
    const double rate = 44100.0;
    plexon::FIRFilterProcessor fir(2);
    auto lowPass = std::make_unique<plexon::ChebyshevIILowPassProcessor>(2);
    auto* iir = lowPass.get();
    fir.setChild(0, std::move(lowPass));
    iir->setParameter(ChebyshevParameter::cutoff, 16000.0);
    iir->setParameter(ChebyshevParameter::order, 8.0);
    fir.setLength(4096);
    fir.setParameter(FIRParameter::trimTail, 0.0); // keep every tap, so the symmetry covers the whole response
    fir.setSampleRate(rate);

    const auto& taps = fir.getImpulseResponse(1);
    ASSERT_EQ(taps.getSize(), 4096);
    // The last tap is zero, and taps 0 to 4094 mirror around 2047. That is N/2 - 1, the same
    // centre as the latency.
    EXPECT_EQ(taps.at(4095), 0.0);
    for (int i = 0; i <= 4094; ++i)
        ASSERT_EQ(taps.at(i), taps.at(4094 - i)) << "tap " << i;

    const auto& cascade = iir->getFilter(2).getCascade();
    // Steps of 5% from 20 Hz to Nyquist give about 144 test frequencies.
    for (double hz = 20.0; hz < rate / 2; hz *= 1.05)
    {
        SCOPED_TRACE(hz);
        const double w = 2.0 * pi * hz / rate;
        const double iirDb = 20.0 * std::log10(std::abs(cascadeResponse(cascade, w)));
        const double firDb = 20.0 * std::log10(firMagnitude(taps.getData(), taps.getSize(), w));
        // The dB levels are compared only down to -20 dB. Further into the stopband, only an upper
        // bound on the FIR's level is checked.
        if (iirDb > -20.0)
        {
            EXPECT_NEAR(firDb, iirDb, 0.005); // passband and transition: 0.001 dB measured
        }
        if (hz >= 16000.0)
        {
            EXPECT_LT(firDb, -150.0); // the stopband survives the windowing
        }
    }
}

TEST(FIRFilterProcessor, TrimTailShortensTheDesignedResponse)
{
    plexon::FIRFilterProcessor fir(1);
    auto lowPass = std::make_unique<plexon::ChebyshevIILowPassProcessor>(1);
    lowPass->setParameter(ChebyshevParameter::cutoff, 16000.0);
    fir.setChild(0, std::move(lowPass));
    fir.setLength(8192);
    fir.setSampleRate(44100.0);
    // The last kept tap is not below trimThreshold, so the trim removes only taps after it.
    const int trimmed = fir.getEffectiveResponseLength(0);
    EXPECT_LT(trimmed, 8192);
    EXPECT_GE(std::abs(fir.getImpulseResponse(0).at(trimmed - 1)), plexon::ConvolutionProcessor::trimThreshold);

    fir.setParameter(FIRParameter::trimTail, 0.0);
    // setParameter only marks the design as out of date, so the new trim setting takes effect only
    // after the design is run again.
    fir.reinitialize();
    EXPECT_EQ(fir.getEffectiveResponseLength(0), 8192);
}

TEST(FIRFilterProcessor, LengthBelowTwoKeepsThePreviousResponse)
{
    auto d = designPassThrough(256, 0.0, 0);
    // A length of 0 is ignored at redesign. The latency of 127 and the 256 taps come from the
    // earlier 256-tap design.
    d.fir->setLength(0);
    d.fir->reinitialize();
    EXPECT_EQ(d.fir->getLatency(), 127);
    EXPECT_EQ(d.fir->getImpulseResponse(0).getSize(), 256);
    EXPECT_TRUE(d.fir->isAtRest());
}

} // namespace
