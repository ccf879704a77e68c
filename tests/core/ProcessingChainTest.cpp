/*
 * Exercises ProcessingChain and HierarchicalProcessor: ordered in-place processing, latency
 * summation, sample-rate propagation and mismatch detection, initialization flags across nested
 * processors, and slot ownership. addStub inserts a StubProcessor with a chosen latency, gain and
 * offset, and returns a raw pointer that stays usable because the chain now owns the stub.
 * TwoSlots is a fixed composite with two child slots, and Tracked reports its own destruction
 * through a flag held by the caller.
 */
#include "ErrorText.h"
#include "ProcessingChain.h"
#include "StubProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// A composite with two fixed slots, for the parts of the hierarchy a chain does not show.
class TwoSlots : public plexon::HierarchicalProcessor
{
public:
    TwoSlots() : HierarchicalProcessor(2, 0, 2) { setParameterProperties({}); }
    void process(double**, int) override {}
    int getProcessorID() const override { return 99; }
    bool isAtRest() const override { return true; }
    // Exposes the protected marker so tests can set the parent's own flag, independently of its
    // children.
    void markForInitialization() { markNeedsInitialization(); }
    int prepareCalls = 0;

protected:
    void prepare() override { ++prepareCalls; }
};

// Reports its own destruction so slot ownership can be observed.
class Tracked : public StubProcessor
{
public:
    Tracked(bool& destroyed) : StubProcessor(2), destroyed(destroyed) {}
    ~Tracked() override { destroyed = true; }
    // This is a reference to the caller's flag, so that flag must outlive the Tracked object.
    bool& destroyed;
};

StubProcessor* addStub(plexon::ProcessingChain& chain, int latency, double gain = 1.0, double offset = 0.0)
{
    auto stub = std::make_unique<StubProcessor>(2, latency);
    stub->gain = gain;
    stub->offset = offset;
    // The raw pointer is taken before the move, because stub is empty afterwards.
    auto* raw = stub.get();
    chain.addProcessor(std::move(stub));
    return raw;
}

TEST(ProcessingChain, RunsChildrenInOrderInPlaceAndSumsLatencies)
{
    plexon::ProcessingChain chain(2);
    addStub(chain, 10, 2.0, 0.0);
    addStub(chain, 0, 1.0, 1.0);
    addStub(chain, 5, 3.0, 0.0);
    chain.setSampleRate(48000.0);
    // Latencies 10, 0 and 5 add up to 15.
    EXPECT_EQ(chain.getLatency(), 15);

    StereoBuffer buffer(3);
    buffer[0] = {1.0, 2.0, 3.0};
    buffer[1] = {-1.0, 0.0, 0.5};
    chain.process(buffer.get(), 3);
    // ((x * 2) + 1) * 3: order matters, so a reordered chain gives other numbers.
    EXPECT_EQ(buffer[0], (std::vector<double> {9.0, 15.0, 21.0}));
    // Right channel: -1 becomes -2, then -1, then -3; 0 becomes 0, then 1, then 3; 0.5 becomes 1,
    // then 2, then 6.
    EXPECT_EQ(buffer[1], (std::vector<double> {-3.0, 3.0, 6.0}));
}

TEST(ProcessingChain, WithoutARateLeavesAudioUntouchedAndCallsNoChild)
{
    plexon::ProcessingChain chain(2);
    auto* stub = addStub(chain, 0, 2.0);
    StereoBuffer buffer(2);
    buffer[0] = {1.0, 2.0};
    chain.process(buffer.get(), 2);
    // With no sample rate set, the chain leaves the buffer as it is and processes no child.
    EXPECT_EQ(buffer[0], (std::vector<double> {1.0, 2.0}));
    EXPECT_EQ(stub->processCalls, 0);
}

TEST(ProcessingChain, BringsChildrenToItsRate)
{
    plexon::ProcessingChain chain(2);
    chain.setSampleRate(44100.0);
    auto* late = addStub(chain, 3);
    // A child added after the rate is set is brought to 44100 and prepared once on insertion.
    EXPECT_EQ(late->getSampleRate(), 44100.0) << "a child added to a prepared chain is initialized first";
    EXPECT_EQ(late->prepareCalls, 1);

    late->setSampleRate(96000.0);
    StereoBuffer buffer(4);
    // A child whose rate has drifted makes process throw, naming the child's ID and its rate of
    // 96000.
    EXPECT_EQ(errorText([&] { chain.process(buffer.get(), 4); }),
              assertionText("Sample rate mismatch at Processor ID 7: 96000", "p->getSampleRate() == sr"));

    // Reading the latency brings the child back to 44100. Its three prepares come from insertion,
    // from the switch to 96000 and from this realignment.
    EXPECT_EQ(chain.getLatency(), 3);
    EXPECT_EQ(late->getSampleRate(), 44100.0) << "reading the latency re-aligns the rate";
    EXPECT_EQ(late->prepareCalls, 3);
    EXPECT_NO_THROW(chain.process(buffer.get(), 4));

    chain.setSampleRate(48000.0);
    EXPECT_EQ(late->getSampleRate(), 48000.0);
}

TEST(HierarchicalProcessor, InitializationStateSpansTheSubtree)
{
    auto inner = std::make_unique<plexon::ProcessingChain>(2);
    auto* grandchild = addStub(*inner, 0);
    plexon::ProcessingChain outer(2);
    outer.addProcessor(std::move(inner));

    // A fresh nested chain with no marks reports nothing to initialize.
    EXPECT_FALSE(outer.needsInitialization());
    // A mark on the grandchild, two levels down, is visible from the outer chain.
    grandchild->markForInitialization();
    EXPECT_TRUE(outer.needsInitialization());

    outer.initializeIfNeeded();
    // With no rate anywhere, initializeIfNeeded leaves the grandchild unprepared and its flag set.
    EXPECT_EQ(grandchild->prepareCalls, 0) << "no rate anywhere: nothing initializes";

    outer.setSampleRate(48000.0);
    EXPECT_FALSE(outer.needsInitialization());
    grandchild->markForInitialization();
    // Once a rate is set, one call clears the flag through the whole subtree.
    outer.initializeIfNeeded();
    EXPECT_FALSE(outer.needsInitialization());
}

TEST(HierarchicalProcessor, OwnFlagWithoutRateDoesNotDescend)
{
    TwoSlots parent;
    auto child = std::make_unique<StubProcessor>(2);
    child->setSampleRate(44100.0);
    child->markForInitialization();
    auto* raw = child.get();
    parent.setChild(0, std::move(child));
    parent.markForInitialization();

    // The parent has its own flag but no rate, so it does not descend into the child, even though
    // the child has a rate and is marked. The parent's flag stays set.
    parent.initializeIfNeeded();
    EXPECT_EQ(raw->prepareCalls, 1) << "only the construction-time initialization";
    EXPECT_TRUE(parent.needsInitialization());
}

TEST(HierarchicalProcessor, SlotsOwnOrReferAndNullEmpties)
{
    TwoSlots parent;
    bool destroyed = false;
    parent.setChild(0, std::make_unique<Tracked>(destroyed));
    StubProcessor referred(2);
    parent.setChild(1, &referred);

    // An empty unique_ptr in an owning slot destroys the previous child and empties the slot.
    parent.setChild(0, std::unique_ptr<plexon::Processor>());
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(parent.getChild(0), nullptr);

    // A null raw pointer empties a referring slot without destroying the referred processor.
    parent.setChild(1, static_cast<plexon::Processor*>(nullptr));
    EXPECT_EQ(parent.getChild(1), nullptr);
    EXPECT_EQ(referred.getNumOfChannels(), 2) << "a referred child is not destroyed";

    StubProcessor mono(1);
    // A mono child in the stereo parent throws, and the slot stays empty.
    EXPECT_ANY_THROW(parent.setChild(1, &mono));
    EXPECT_EQ(parent.getChild(1), nullptr);
}

TEST(HierarchicalProcessor, ChildParameterChangeMarksReinitializationOnlyWhenLatencyMoved)
{
    TwoSlots parent;
    StubProcessor child(2, 4);
    child.setSampleRate(48000.0);
    parent.setChild(0, &child);

    // The child's latency is still 4, so no reinitialization is marked. After it moves to 9, the
    // same call marks one.
    parent.parameterChanged(&child, 0, 0.0);
    EXPECT_FALSE(parent.needsInitialization()) << "latency unchanged";

    child.latency = 9;
    parent.parameterChanged(&child, 0, 0.0);
    EXPECT_TRUE(parent.needsInitialization());
}

} // namespace
