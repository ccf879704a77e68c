/*
 * Pins the exact text of the assertion failures raised by the sample vector, the assertion macro,
 * processors, parameter records and the processing chain. Each MessageCase pairs an action that
 * must throw with the text it must produce. The parameterized suite runs every action through
 * errorText and compares the result verbatim, so a change in wording, argument order or number
 * formatting fails a case named after its description. A separate test checks that a copied
 * exception keeps its message after the exception it was copied from is destroyed.
 */
#include "ErrorText.h"
#include "PlexonAssert.h"
#include "ProcessingChain.h"
#include "SampleVector.h"
#include "StubProcessor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using plexon::SampleVector;

namespace
{
using Props = plexon::Controllable::ParameterProperties;

// Only the name, range, granularity and display name vary and the other arguments stay fixed, so
// each case can target one name or range check at a time.
Props makeRecord(const std::string& name, double minValue, double maxValue, double granularity,
                 const std::string& displayName = {})
{
    return Props(name, displayName, "", {}, {}, minValue, maxValue, granularity, 1.0);
}

// The description also becomes the test name once it is sanitized. The action must throw, and
// expected is compared whole with what errorText reports for it.
struct MessageCase
{
    const char* description;
    std::function<void()> action;
    std::string expected;
};

class AssertionMessages : public testing::TestWithParam<MessageCase>
{
};

TEST_P(AssertionMessages, CarryTheExactText)
{
    EXPECT_EQ(errorText(GetParam().action), GetParam().expected);
}

// With a literal false or 0 the macro reports "Unreachable code" rather than quoting the
// condition. Doubles print with 17 significant digits and no trailing zeros: 0.1 becomes
// 0.10000000000000001, while 44100.0 stays 44100.
const MessageCase messageCases[] = {
    {"negative resize", [] { SampleVector(4).resize(-1); },
     assertionText("New vector size has to be greater than or equal 0: -1", "newSize >= 0")},
    {"clear past the size", [] { SampleVector(4).clear(5); },
     assertionText("End index must be within size limits: 5 (Size: 4)", "endP1 <= size")},
    {"read below range", [] { SampleVector(4).at(-1); },
     assertionText("Element index out of range: -1 (Size: 4)", "i >= 0")},
    {"read above range", [] { SampleVector(4).at(4); },
     assertionText("Element index out of range: 4 (Size: 4)", "i < size")},
    {"unreachable with message", [] { PLEXON_ASSERT(false, "x"); },
     "x: Unreachable code assertion failed in file '' line 0"},
    {"unreachable without message", [] { PLEXON_ASSERT(0, ""); }, "Unreachable code assertion failed in file '' line 0"},
    {"doubles carry 17 digits", [] { PLEXON_ASSERT(1 > 2, "Value: " << 0.1 << " and " << 44100.0); },
     assertionText("Value: 0.10000000000000001 and 44100", "1 > 2")},
    {"zero channels", [] { StubProcessor p(0); },
     assertionText("The amount of channels must be positive: 0", "numChannels > 0")},
    {"blank in a name", [] { makeRecord("Enable Processing", 0, 1, 1); },
     assertionText("Parameter name contains non-alphanumeric characters (allowed are a-z,A-Z,0-9 only): "
                   "Enable Processing",
                   "StringUtilities().filterCharacters(name, PLEXON_CONTROLLABLE_ALLOWED_PARAMETER_NAME_CHARS) == name")},
    {"min above max", [] { makeRecord("Gain", 5, 1, 0); },
     assertionText("Invalid min/max values: 5 must be le 1(Gain)", "minValue <= maxValue")},
    {"min above max, 17 digits", [] { makeRecord("Gain", 0.3, 0.1, 0); },
     assertionText("Invalid min/max values: 0.29999999999999999 must be le 0.10000000000000001(Gain)",
                   "minValue <= maxValue")},
    {"negative granularity", [] { makeRecord("Gain", 0, 1, -0.5); },
     assertionText("Granularity must be greater or equal zero: -0.5(Gain)", "granularity >= 0")},
    {"granularity wider than range", [] { makeRecord("Gain", 0, 0, 0.001); },
     assertionText("Granularity 0.001 not sufficient for parameter Gain; Min: 0; Max: 0",
                   "(maxValue - minValue) >= granularity")},
    {"wrong record count", [] { StubProcessor(2).setParameterProperties({makeRecord("A", 0, 1, 0)}); },
     assertionText("Invalid number of properties: 1 must be 0", "props.size() == static_cast<size_t>(numParams)")},
    {"mono child in stereo chain", [] { plexon::ProcessingChain(2).addProcessor(std::make_unique<StubProcessor>(1)); },
     assertionText("Invalid number of channels: 1, must be 2", "child->getNumOfChannels() == getNumOfChannels()")},
};

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'. For example, "min above max, 17 digits" becomes "min_above_max__17_digits".
// Descriptions must still be unique after this mapping.
INSTANTIATE_TEST_SUITE_P(Framework, AssertionMessages, testing::ValuesIn(messageCases),
                         [](const testing::TestParamInfo<MessageCase>& info) {
                             std::string name = info.param.description;
                             // The cast to unsigned char keeps isalnum defined for characters with
                             // the high bit set.
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The exception is copied onto the heap, copied again, and then the first copy is destroyed.
// what() on the survivor must therefore not rely on storage owned by the destroyed one.
TEST(AssertionFailureException, CopiesKeepTheirTextAfterTheOriginalIsGone)
{
    std::unique_ptr<plexon::AssertionFailureException> original;
    try
    {
        PLEXON_ASSERT(2 < 1, "Lost " << 3);
    }
    catch (const plexon::AssertionFailureException& e)
    {
        original = std::make_unique<plexon::AssertionFailureException>(e);
    }
    // This stops the test if nothing was thrown, since the next line dereferences original.
    ASSERT_NE(original, nullptr);
    const plexon::AssertionFailureException copy(*original);
    original.reset();
    EXPECT_STREQ(copy.what(), "Lost 3: Assertion '2 < 1' failed in file '' line 0");
}

} // namespace
