/*
 * Covers how parameter records are built and validated, and how a Controllable processor names,
 * checks and clamps them. It also covers ValueLink's broadcast writes and its rate-limited
 * notification. ParameterSink installs its record list in its constructor and captures the last
 * setParameter call, so clamped values can be read directly. CountingTarget counts the update
 * notifications a ValueLink sends.
 */
#include "ErrorText.h"
#include "StubProcessor.h"
#include "ValueLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

namespace
{
using Props = plexon::Controllable::ParameterProperties;

// Granularity is fixed at 0, so only the name and the range can trip a check.
Props record(const std::string& name, double minValue = 0.0, double maxValue = 1.0, const std::string& displayName = {})
{
    return Props(name, displayName, "", {}, {}, minValue, maxValue, 0.0, 1.0);
}

// Records the value each setParameter call receives.
class ParameterSink : public plexon::Processor
{
public:
    // The declared parameter count comes from the list size, so the count check accepts this list.
    // A later list of a different length is rejected.
    explicit ParameterSink(std::vector<Props> props) : Processor(1, static_cast<int>(props.size()))
    {
        setParameterProperties(std::move(props));
    }
    void setParameter(int index, double value) override
    {
        lastIndex = index;
        lastValue = value;
    }
    void process(double**, int) override {}
    int getProcessorID() const override { return 0; }
    bool isAtRest() const override { return true; }

    int lastIndex = -1;
    // It starts as NaN, which compares unequal to every expected value, so a missing setParameter
    // call cannot pass.
    double lastValue = std::numeric_limits<double>::quiet_NaN();

protected:
    void prepare() override {}
};

TEST(ParameterProperties, DerivesAMissingNameFromTheDisplayName)
{
    // The spaces are dropped from the display name: "Enable Processing" gives "EnableProcessing".
    EXPECT_EQ(record("", 0, 1, "Enable Processing").name, "EnableProcessing");
    // A range of 0 to 0 with granularity 0 passes, because 0 - 0 >= 0 holds.
    EXPECT_NO_THROW(Props("Flat", "", "", {}, {}, 0.0, 0.0, 0.0, 1.0)) << "a single-value range with granularity 0";
}

TEST(ParameterProperties, CopiesCarryTheirCallbacks)
{
    Props original("Gain", "", "dB", {}, {}, -10, 10, 0, 1.0,
                   [](const Props&, double v) { return std::to_string(static_cast<int>(v)); });
    const Props copy = original;
    EXPECT_EQ(copy.valueToText(copy, 3.0), "3");
}

TEST(Controllable, NamesUnnamedRecordsByIndexAndRejectsDuplicates)
{
    // Each unnamed record is named "P" followed by its index.
    ParameterSink sink({record(""), record(""), record("")});
    EXPECT_EQ(sink.getParameterProperties(0).name, "P0");
    EXPECT_EQ(sink.getParameterProperties(2).name, "P2");

    EXPECT_EQ(errorText([] { ParameterSink({record("Gain"), record("Gain")}); }),
              assertionText("Parameter name is not unique: Gain",
                            "std::find(names.begin(), names.end(), p.name) == names.end()"));
    // A generated name collides with an explicit one just the same.
    EXPECT_ANY_THROW(ParameterSink({record(""), record("P0")}));
}

TEST(Controllable, RejectsAShortListBeforeTouchingTheCurrentOne)
{
    ParameterSink sink({record("A"), record("B")});
    // One record against two declared parameters throws, and the earlier list stays in place, so
    // index 1 still reads "B".
    EXPECT_ANY_THROW(sink.setParameterProperties({record("C")}));
    EXPECT_EQ(sink.getParameterProperties(1).name, "B");
}

TEST(Controllable, SetParameterClampedRaisesToMinimumThenLowersToMaximum)
{
    ParameterSink sink({record("A", -24, 24), record("B", 5, 5)});
    const struct
    {
        int index;
        double requested;
        double expected;
    } cases[] = {{0, 30.0, 24.0}, {0, -30.0, -24.0}, {0, 1.5, 1.5}, {1, 0.0, 5.0}, {1, 9.0, 5.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.requested);
        sink.setParameterClamped(c.index, c.requested);
        EXPECT_EQ(sink.lastIndex, c.index);
        EXPECT_EQ(sink.lastValue, c.expected);
    }
}

class CountingTarget : public plexon::Updatable
{
public:
    void update() override { ++updates; }
    int updates = 0;
};

TEST(ValueLink, NegativeIndexWritesEveryValue)
{
    // The three values start at 0.0; index -1 writes all of them, and a later indexed write
    // changes only its own slot.
    plexon::ValueLink<double> link(3);
    link.setValue(-1, -6.0);
    link.setValue(1, 2.0);
    EXPECT_EQ(link.getValue(0), -6.0);
    EXPECT_EQ(link.getValue(1), 2.0);
    EXPECT_EQ(link.getValue(2), -6.0);
}

TEST(ValueLink, NotifiesEveryWriteWithoutRateAndAtMostAtTheRateWithOne)
{
    CountingTarget everyWrite;
    // A rate of 0 disables the limit, so each of the five writes notifies.
    plexon::ValueLink<double> unlimited(2, &everyWrite, 0.0);
    for (int i = 0; i < 5; ++i)
        unlimited.setValue(0, i);
    EXPECT_EQ(everyWrite.updates, 5);

    CountingTarget limited;
    plexon::ValueLink<double> tenPerSecond(2, &limited, 10.0);
    for (int i = 0; i < 5; ++i)
        tenPerSecond.setValue(0, i);
    // At 10 per second the interval is 100 ms, counted from construction, so five immediate writes
    // notify nothing.
    EXPECT_EQ(limited.updates, 0) << "writes within 100 ms of construction do not notify";
    EXPECT_EQ(tenPerSecond.getValue(0), 4.0) << "the value is stored all the same";

    // Sleeping 110 ms passes the interval. The first write then notifies, and the second falls
    // within the new interval, giving one update in total.
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    tenPerSecond.setValue(1, 1.0);
    tenPerSecond.setValue(1, 2.0);
    EXPECT_EQ(limited.updates, 1);
}

} // namespace
