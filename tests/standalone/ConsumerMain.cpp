// A program outside the project's build that uses the framework and the simple blocks by their
// public names, and checks a little of what each does.
#include "BypassableGainProcessor.h"
#include "DecoupledPeakDetector.h"
#include "DelayLine.h"
#include "HPFBiquadProcessor.h"
#include "LSFBiquadProcessor.h"
#include "MSProcessor.h"
#include "MessageException.h"
#include "PlexonAssert.h"
#include "ProcessingChain.h"
#include "SPPMLevelMeterProcessor.h"
#include "SampleVector.h"
#include "ShapingFilters.h"
#include "Signalable.h"
#include "StringUtilities.h"
#include "ValueLink.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using plexon::DelayLine;
using plexon::SampleVector;
using plexon::StringUtilities;
using plexon::TwoSectionBiquadFilter;

namespace
{
// Counts the failed expectations; the exit status at the end is derived from it.
int failures = 0;

// Reports a failed check and goes on, so one run lists every failure instead of stopping at the
// first.
void expect(bool ok, const char* what)
{
    if (!ok)
    {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

// Returns the message of a std::exception thrown by the action, or an empty string if nothing is
// thrown, so a check that expects a message also fails when no error is raised.
template <typename Action>
std::string errorOf(Action action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

// Counts update calls so the value link check can see that setting a value notified it exactly
// once.
class Target : public plexon::Updatable
{
public:
    void update() override { ++updates; }
    int updates = 0;
};

class Sender : public plexon::Signalable
{
public:
    Sender() : Signalable(1, 1, -1, 2, 2, -1) {}
};
} // namespace

int main()
{
    // The checks compare whole messages, including the assertion text and the file and line parts,
    // so any change to the message format shows up here.
    expect(errorOf([] { SampleVector(4, 0.5).resize(-1); })
               == "New vector size has to be greater than or equal 0: -1: Assertion 'newSize >= 0' failed in file '' "
                  "line 0",
           "resize error text");
    expect(errorOf([] { PLEXON_ASSERT(false, "x" << 0.1); }) == "x0.10000000000000001: Unreachable code assertion failed in file '' line 0",
           "unreachable text with 17 digits");
    expect(std::string(plexon::MessageException("m").what()) == "m", "message exception");

    // With a size of 2, each tick returns the sample from two ticks before: after feeding 1 and 2,
    // feeding 3 gives back 1.
    DelayLine line;
    line.setSize(2, true);
    line.tick(1.0);
    line.tick(2.0);
    expect(line.tick(3.0) == 1.0, "delay line");

    expect(StringUtilities().filterCharacters("Enable Processing", PLEXON_CONTROLLABLE_ALLOWED_PARAMETER_NAME_CHARS)
               == "EnableProcessing",
           "filterCharacters");

    Target target;
    plexon::ValueLink<double> link(2, &target, 0.0);
    // The check expects a value set at index -1 to be read back at index 1, with the target
    // notified once.
    link.setValue(-1, 3.0);
    expect(link.getValue(1) == 3.0 && target.updates == 1, "value link");

    auto chain = std::make_unique<plexon::ProcessingChain>(2);
    auto gain = std::make_unique<plexon::BypassableGainProcessor>(2, -30.0, 30.0, 0.0);
    gain->setParameterClamped(plexon::BypassableGainProcessor::Parameter::gain, 6.0);
    gain->setParameterClamped(plexon::BypassableGainProcessor::Parameter::enabled, 1.0);
    chain->addProcessor(std::move(gain));
    // The meter comes right after the gain, so it sees the input raised by 6 dB.
    auto meter = std::make_unique<plexon::SPPMLevelMeterProcessor>(2);
    plexon::ValueLink<double> peaks(2);
    meter->addPeakLink(&peaks);
    chain->addProcessor(std::move(meter));
    chain->addProcessor(std::make_unique<plexon::MSProcessor>(2, true));
    chain->addProcessor(std::make_unique<plexon::MSProcessor>(2, false));
    chain->addProcessor(std::make_unique<plexon::HPFBiquadProcessor>(2));
    chain->addProcessor(std::make_unique<plexon::LSFBiquadProcessor>(2));
    chain->addProcessor(std::make_unique<TwoSectionBiquadFilter>(2, plexon::midSideShapingEqLayout));
    chain->addProcessor(std::make_unique<TwoSectionBiquadFilter>(2, plexon::harmonicsShapingFilterLayout));
    // The rate is set once all blocks are added and before the first call to process.
    chain->setSampleRate(48000.0);
    expect(chain->getLatency() == 0, "chain latency");

    double left[64] = {}, right[64] = {};
    left[0] = 0.25;
    double* channels[] = {left, right};
    chain->process(channels, 64);
    // The impulse of 0.25 reads 20·log10(0.25) ≈ -12.04 dB; with the 6 dB gain that is about -6.04
    // dB, checked within 0.05 dB.
    expect(std::abs(peaks.getValue(0) - (20.0 * std::log10(0.25) + 6.0)) < 0.05, "meter sees the gain");

    // A one-channel block added to a two-channel chain must be rejected with this message.
    expect(errorOf([&] { chain->addProcessor(std::make_unique<plexon::MSProcessor>(1, true)); })
               == "Invalid number of channels: 1, must be 2: Assertion 'child->getNumOfChannels() == getNumOfChannels()' "
                  "failed in file '' line 0",
           "channel mismatch text");

    plexon::DecoupledPeakDetector detector(1, 0.15, 0.08);
    detector.attach(*chain);
    expect(std::abs(detector.processSample(0, 1.0) - (1.0 - std::exp(-1.0 / 1800.0))) < 1e-15, "detector");

    Sender a, b;
    // Two senders built alike are expected to be refused on connection, because their signal types
    // differ.
    expect(errorOf([&] { a.connect(&b); })
               == "This Processor only accepts CV (Decibels) signals, it cannot be connected to a Sender processor "
                  "emitting a signal of type CV (Linear).",
           "signal type check");

    std::printf("%d failures\n", failures);
    // A non-zero exit status fails the program whenever any check failed.
    return failures == 0 ? 0 : 1;
}
