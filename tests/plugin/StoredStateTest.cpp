// Restoring stored states on a thread with a small stack, as hosts restore them off the main
// thread: every state the plug-in has written loads value for value, and anything outside that
// form (hostile markup, damaged bytes) is refused whole, once logged, without a crash.
#include "PlexonAudioProcessor.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

using namespace PluginTestSupport;

namespace
{
// Stacks this small are found in hosts; a parse that recurses per level overruns one quickly.
constexpr size_t smallStackBytes = 256 * 1024;

// Restores blob into processor on a new thread with a stack of smallStackBytes.
void restoreOnSmallStack(juce::AudioProcessor& processor, const juce::MemoryBlock& blob)
{
    struct Job
    {
        juce::AudioProcessor* processor;
        const juce::MemoryBlock* blob;
    } job{&processor, &blob};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, smallStackBytes), 0);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            const auto* j = static_cast<Job*>(argument);
            j->processor->setStateInformation(j->blob->getData(), static_cast<int>(j->blob->getSize()));
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Keeps the lines written to the log while it is installed.
class RecordingLogger : public juce::Logger
{
public:
    RecordingLogger() { juce::Logger::setCurrentLogger(this); }
    ~RecordingLogger() override { juce::Logger::setCurrentLogger(nullptr); }

    std::vector<juce::String> take()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

protected:
    void logMessage(const juce::String& message) override
    {
        const std::lock_guard lock(mutex);
        lines.push_back(message);
    }

private:
    std::mutex mutex;
    std::vector<juce::String> lines;
};

// Every parameter's plain value, in the processor's order.
std::vector<float> plainValues(juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        values.push_back(ranged->convertFrom0to1(ranged->getValue()));
    }
    return values;
}

// Values that differ in every parameter from what the fixtures hold, so any part of a fixture
// that is applied shows: input gain -6 dB, output gain -1.5 dB, processing off, high resolution
// and loudness matching on.
void setValuesBefore(juce::AudioProcessor& processor)
{
    setParameter(processor, "Input Gain", 0.375f);
    setParameter(processor, "Output Gain", 0.46875f);
    setParameter(processor, "Enable Processing", 0.0f);
    setParameter(processor, "Enable High Resolution", 1.0f);
    setParameter(processor, "Match Loudness", 1.0f);
}

const std::vector<float> valuesBefore{-6.0f, -1.5f, 0.0f, 1.0f, 1.0f}; // processor order
const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

// States byte for byte as the plug-in wrote them, with the values each loads to, in the order of
// the processor's parameters (input gain, output gain, processing, high resolution, matching).
struct Fixture
{
    const char* name;
    std::string text;
    std::vector<float> values;
};

const std::vector<Fixture>& fixtures()
{
    static const std::vector<Fixture> all{
        {"current defaults",
         header + "<MarvanePlexonBeta><PARAM id=\"EnableHighResolution\" value=\"0.0\"/>"
                  "<PARAM id=\"EnableProcessing\" value=\"1.0\"/><PARAM id=\"InputGain\" value=\"0.0\"/>"
                  "<PARAM id=\"MatchLoudness\" value=\"0.0\"/><PARAM id=\"OutputGain\" value=\"0.0\"/>"
                  "</MarvanePlexonBeta>",
         {0.0f, 0.0f, 1.0f, 0.0f, 0.0f}},
        {"saved before loudness matching",
         header + "<MarvanePlexonBeta><PARAM id=\"EnableHighResolution\" value=\"0.0\"/>"
                  "<PARAM id=\"EnableProcessing\" value=\"1.0\"/><PARAM id=\"InputGain\" value=\"3.0\"/>"
                  "<PARAM id=\"OutputGain\" value=\"0.0\"/></MarvanePlexonBeta>",
         {3.0f, 0.0f, 1.0f, 0.0f, 0.0f}},
    };
    return all;
}

// The five parameters of a current state, every value unlike valuesBefore.
const std::string allParameters = "<PARAM id=\"EnableHighResolution\" value=\"0.0\"/>"
                                  "<PARAM id=\"EnableProcessing\" value=\"1.0\"/>"
                                  "<PARAM id=\"InputGain\" value=\"12.0\"/>"
                                  "<PARAM id=\"MatchLoudness\" value=\"0.0\"/>"
                                  "<PARAM id=\"OutputGain\" value=\"6.0\"/>";

std::string repeated(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

struct HostileState
{
    const char* name;
    std::string text; // framed as the plug-in frames its states
};

void PrintTo(const HostileState& state, std::ostream* out)
{
    *out << state.name;
}

std::vector<HostileState> hostileStates()
{
    const std::string open = header + "<MarvanePlexonBeta>";
    const std::string close = "</MarvanePlexonBeta>";
    const std::string deep = repeated("<a>", 100) + repeated("</a>", 100);
    return {
        {"QuoteInACommentBeforeDeepNesting", open + allParameters + "<!-- \" -->" + deep + close},
        {"QuoteInAProcessingInstructionBeforeDeepNesting", open + allParameters + "<?note \" ?>" + deep + close},
        {"StrayClosingTagsFirst", open + allParameters + repeated("</a>", 100) + deep + close},
        // Hidden from a nesting count by the comment's quote, and deep enough to overrun any stack
        // of 1.5 MB or less in a recursive parse.
        {"FiveThousandFourHundredHiddenLevelsUnder16KiB",
         "<MarvanePlexonBeta><!-- \" --><PARAM id=\"InputGain\" value=\"12.0\"/>" + repeated("<a>", 5400)},
        {"InvalidUtf8BeforeOneParameter",
         open + "<PARAM id=\"EnableHighResolution\" value=\"0.0\"/><PARAM id=\"EnableProcessing\" value=\"1.0\"/>"
                "<PARAM id=\"InputGain\" value=\"12.0\"/><PARAM id=\"MatchLoudness\" value=\"0.0\"/>\xff\xfe"
                "<PARAM id=\"OutputGain\" value=\"6.0\"/>" + close},
        {"OverlongUtf8InAValue", open + allParameters + "<PARAM id=\"OutputGain\" value=\"\xc0\xb1.0\"/>" + close},
        {"DoctypeWithAnEntity",
         header + "<!DOCTYPE MarvanePlexonBeta [<!ENTITY gain \"12.0\">]><MarvanePlexonBeta>"
                  "<PARAM id=\"InputGain\" value=\"&gain;\"/>" + allParameters + close},
        {"Cdata", open + "<![CDATA[<PARAM id=\"InputGain\" value=\"-12.0\"/>]]>" + allParameters + close},
        {"CharacterReference", open + allParameters + "<PARAM id=\"OutputGain\" value=\"&#49;.0\"/>" + close},
        {"NestedParameterElement",
         open + "<PARAM id=\"InputGain\" value=\"12.0\">" + allParameters + "</PARAM>" + close},
        {"MissingEndTag", open + allParameters},
        {"SecondRootElement", open + allParameters + close + "<MarvanePlexonBeta/>"},
        {"TextBetweenParameters", open + allParameters + "12.0" + close},
    };
}

class StoredStateRefusal : public testing::TestWithParam<HostileState>
{
};

TEST_P(StoredStateRefusal, LeavesEveryParameterAsItWasAndLogsOnce)
{
    const auto blob = framedState(GetParam().text);
    ASSERT_LE(blob.getSize(), static_cast<size_t>(PlexonAudioProcessor::maxStateBytes)) << "only its form refuses it";
    PlexonAudioProcessor processor;
    setValuesBefore(processor);
    ASSERT_EQ(plainValues(processor), valuesBefore);
    RecordingLogger log;

    restoreOnSmallStack(processor, blob);

    EXPECT_EQ(plainValues(processor), valuesBefore);
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].startsWith("Marvane Plexon: ignored a stored state")) << lines[0];
    RecordProperty("logged", lines[0].toStdString());
}

INSTANTIATE_TEST_SUITE_P(Hostile, StoredStateRefusal, testing::ValuesIn(hostileStates()),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

TEST(StoredState, EveryFormerlyWrittenStateLoadsValueForValue)
{
    for (const auto& fixture : fixtures())
    {
        SCOPED_TRACE(fixture.name);
        PlexonAudioProcessor processor;
        setValuesBefore(processor);
        RecordingLogger log;
        restoreOnSmallStack(processor, framedState(fixture.text));
        EXPECT_EQ(plainValues(processor), fixture.values);
        EXPECT_TRUE(log.take().empty());
    }
}

// What XML allows in writing the same form differently: line breaks and indentation between and
// inside tags, single quotes, no declaration, a predefined entity (here in a parameter this
// version does not know, which is passed over).
TEST(StoredState, TheFormWrittenOtherwiseLoadsWhole)
{
    // The state saved before loudness matching, written out in other ways.
    const auto& older = fixtures()[1];
    const std::string rootTag = "<MarvanePlexonBeta>";
    const std::string body = older.text.substr(header.size()); // from the root's start tag on
    const std::vector<std::pair<const char*, std::string>> spellings{
        {"indented over lines",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<MarvanePlexonBeta>\r\n"
         "  <PARAM id=\"EnableHighResolution\" value=\"0.0\"/>\r\n  <PARAM id=\"EnableProcessing\"\n"
         "         value=\"1.0\"/>\r\n  <PARAM\tid = \"InputGain\" value=\"3.0\" />\r\n"
         "  <PARAM id=\"OutputGain\" value=\"0.0\"/>\r\n</MarvanePlexonBeta >\r\n"},
        {"single quotes",
         header + "<MarvanePlexonBeta><PARAM id='EnableHighResolution' value='0.0'/>"
                  "<PARAM id='EnableProcessing' value='1.0'/><PARAM value='3.0' id='InputGain'/>"
                  "<PARAM id='OutputGain' value='0.0'/></MarvanePlexonBeta>"},
        {"no declaration", body},
        {"predefined entity",
         header + rootTag + "<PARAM id=\"Tone&amp;&lt;&gt;&quot;&apos;\" value=\"1.0\"/>"
             + body.substr(rootTag.size())},
    };
    for (const auto& [name, text] : spellings)
    {
        SCOPED_TRACE(name);
        PlexonAudioProcessor processor;
        setValuesBefore(processor);
        RecordingLogger log;
        restoreOnSmallStack(processor, framedState(text));
        EXPECT_EQ(plainValues(processor), older.values);
        EXPECT_TRUE(log.take().empty());
    }
}

// A byte flipped anywhere from the frame to the end of the root's start tag: the state loads
// whole (where the flip leaves it in the form, as in whitespace) or not at all, and only a
// refusal is logged.
TEST(StoredState, AFlippedByteInTheHeaderLoadsTheWholeStateOrNothing)
{
    PlexonAudioProcessor processor;
    RecordingLogger log;
    for (const auto& fixture : fixtures())
    {
        const auto valid = framedState(fixture.text);
        const size_t headerEnd = 8 + fixture.text.find('>', header.size()) + 1;
        for (size_t position = 0; position < headerEnd; ++position)
        {
            for (const unsigned char mask : {0x01, 0x20, 0x80, 0xff})
            {
                SCOPED_TRACE(std::string(fixture.name) + ", byte " + std::to_string(position) + " ^ "
                             + std::to_string(mask));
                auto damaged = valid;
                damaged[position] = static_cast<char>(damaged[position] ^ mask);
                setValuesBefore(processor);
                log.take();

                restoreOnSmallStack(processor, damaged);

                const auto after = plainValues(processor);
                const bool refused = after == valuesBefore;
                if (!refused)
                {
                    EXPECT_EQ(after, fixture.values) << "applied in part";
                }
                EXPECT_EQ(log.take().size(), refused ? 1u : 0u);
            }
        }
    }
}
