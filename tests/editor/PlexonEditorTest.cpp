/*
 * End-to-end tests of PlexonEditor on a shown window. They cover the layout at both sizes; a zoom
 * level read from and written to the settings file and capped by the desktop size; and the
 * first-run introduction. They also cover mouse and keyboard handling of buttons, knobs and value
 * entry, and the LED meter and loudness read-out, driven tick by tick from the processor's atomics
 * and links. Error containment and per-editor look-and-feels close the file. EditorTestSupport's
 * ShownEditor, ScopedSettingsHome and Mouse supply the window, a private settings file and clicks
 * through the peer, while the helpers here derive expected bounds from PlexonLayout.
 */
#include "EditorTestSupport.h"
#include "PlexonLookAndFeel.h"
#include "PlexonParameters.h"

#include "AssertionFailureException.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <typeinfo>
#include <utility>

using namespace EditorTestSupport;
using plexon::PlexonParameters;

namespace
{
// Pretends the desktop's user areas span only `area` while it lives.
class ScopedDesktopArea
{
public:
    // getDisplays returns a const reference, so it is cast to edit the desktop's display list in
    // place. The saved copy is restored in the destructor.
    explicit ScopedDesktopArea(juce::Rectangle<int> area)
        : displays(const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays())), saved(displays.displays)
    {
        for (auto& display : displays.displays)
            display.userArea = display.totalArea = area;
    }
    ~ScopedDesktopArea() { displays.displays = saved; }

private:
    juce::Displays& displays;
    juce::Array<juce::Displays::Display> saved;
};

struct Placement
{
    const char* what;
    // bounds[0] holds the normal size and bounds[1] the large one.
    juce::Rectangle<int> bounds[2];
};

// Where every control sits in the two window sizes: at its place in the layout table.
std::vector<Placement> placements(PlexonEditorContent& c)
{
    (void) c;
    // Takes a pointer to a PlexonLayout member, so one table can read the same rectangle from both
    // variants' layouts.
    const auto both = [](PlexonLayoutRect PlexonLayout::*rect) {
        return std::array<juce::Rectangle<int>, 2> {layoutBounds(PlexonLayout::forVariant(0).*rect),
                                                    layoutBounds(PlexonLayout::forVariant(1).*rect)};
    };
    // These names must match the strings that control() compares against. Any other name falls
    // through to the LED meter.
    const std::pair<const char*, PlexonLayoutRect PlexonLayout::*> controls[] = {
        {"zoom", &PlexonLayout::zoomButton},
        {"highResolution", &PlexonLayout::highResolutionButton},
        {"info", &PlexonLayout::infoButton},
        {"matchLoudness", &PlexonLayout::matchLoudnessButton},
        {"loudnessReadout", &PlexonLayout::loudnessReadout},
        {"inGain", &PlexonLayout::inputGainKnob},
        {"outGain", &PlexonLayout::outputGainKnob},
    };
    std::vector<Placement> result;
    for (const auto& [what, rect] : controls)
    {
        const auto bounds = both(rect);
        result.push_back({what, {bounds[0], bounds[1]}});
    }
    // The LED meter is as tall as its whole strip.
    auto led = both(&PlexonLayout::ledFrame);
    for (auto& bounds : led)
        bounds.setHeight(bounds.getHeight() * PlexonLayout::ledFrames);
    result.push_back({"led", {led[0], led[1]}});
    return result;
}

juce::Component& control(PlexonEditorContent& c, const std::string& what)
{
    if (what == "zoom")
        return c.zoomButton;
    if (what == "highResolution")
        return c.highResolutionButton;
    if (what == "info")
        return c.infoButton;
    if (what == "matchLoudness")
        return c.matchLoudnessButton;
    if (what == "loudnessReadout")
        return c.loudnessReadout;
    if (what == "inGain")
        return c.inputGainSlider;
    if (what == "outGain")
        return c.outputGainSlider;
    // This branch covers "led" and any unmatched name.
    return c.ledMeter;
}

void expectLayout(ShownEditor& shown, int variant)
{
    SCOPED_TRACE(testing::Message() << "size variant " << variant);
    auto& c = shown.content();
    EXPECT_EQ(shown.editor->getBounds(), variant == 0 ? juce::Rectangle<int>(0, 0, 700, 648)
                                                      : juce::Rectangle<int>(0, 0, 900, 833));
    EXPECT_EQ(c.getBounds(), shown.editor->getLocalBounds());
    // The processing button covers the whole content. Which clicks it takes is decided inside it,
    // as the click test further down shows.
    EXPECT_EQ(c.processingButton.getBounds(), c.getLocalBounds());
    EXPECT_EQ(c.infoPopup.getBounds(), c.getLocalBounds());
    for (const auto& p : placements(c))
        EXPECT_EQ(control(c, p.what).getBounds(), p.bounds[variant]) << p.what;
    const auto& layout = PlexonLayout::forVariant(variant);
    EXPECT_EQ(c.websiteLink.getY(), layout.websiteLinkY);
    EXPECT_EQ(c.websiteLink.getHeight(), layout.websiteLinkHeight);
    // The knob image's width equals the variant's knob width, which shows that the images were
    // swapped along with the layout.
    EXPECT_EQ(c.inputGainSlider.image.getWidth(), layout.inputGainKnob.width) << "the variant's images";
    EXPECT_EQ(c.zoomButton.getToggleState(), variant == 1);
    EXPECT_EQ(shown.editor->isLarge(), variant == 1);
}

juce::TextEditor* valueEntryEditor(ImageSlider& slider)
{
    auto* entry = slider.getValueEntry();
    return entry != nullptr ? entry->getCurrentTextEditor() : nullptr;
}

void typeText(ShownEditor& shown, const juce::String& text)
{
    auto* peer = shown.editor->getPeer();
    // Command-A selects the existing text, so the typed characters replace it.
    peer->handleKeyPress(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0)); // select all
    // Each character is sent as its own key press, carrying the character as text.
    for (auto character : text)
        peer->handleKeyPress(juce::KeyPress(static_cast<int>(character), {}, character));
}

void pressKey(ShownEditor& shown, int keyCode)
{
    shown.editor->getPeer()->handleKeyPress(juce::KeyPress(keyCode));
    pumpMessages(20);
}

// The parameter's value as the host sees it, in dB.
float gainDb(ShownEditor& shown, const char* id)
{
    return shown.parameterValue(id);
}

void setGainDb(ShownEditor& shown, const char* id, float db)
{
    auto* parameter = shown.processor->parameters.getParameter(id);
    // convertTo0to1 maps dB onto the parameter's normalised range. The pump then lets the change
    // reach the editor.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(db));
    pumpMessages(20);
}

// A minimal processor that is not a PlexonAudioProcessor. The editor's constructor must reject it
// with std::bad_cast.
class OtherProcessor : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "other"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};
} // namespace

TEST(PlexonEditorSettings, WithoutAFileOpensSmallWritesTheZoomLevelAndIntroducesOnce)
{
    ScopedSettingsHome home;
    {
        ShownEditor shown(home, false);
        expectLayout(shown, 0);
        // With no file present, zoom level 0 is written. suppressintro is also written because the
        // introduction was shown.
        EXPECT_EQ(home.readConfig(), R"({"suppressintro":true,"zoomlevel":0})");
        EXPECT_EQ(shown.content().introduction.getParentComponent(), &shown.content()) << "the introduction runs";
    }
    {
        ShownEditor again(home, false);
        // The second editor reads suppressintro from the file.
        EXPECT_EQ(again.content().introduction.getParentComponent(), nullptr) << "but only the first time";
    }
}

TEST(PlexonEditorSettings, ZoomLevelFromTheFileAndTheDesktopSize)
{
    struct Case
    {
        const char* name;
        const char* file;
        juce::Rectangle<int> desktop;
        int variant;
        int written; // "zoomlevel" afterwards; the introduction then adds "suppressintro"
    };
    const juce::Rectangle<int> large(0, 0, 1920, 1200);
    // In these cases the large size needs a desktop at least 933 pixels tall (833 + 100). 932 is
    // one short, and 1440 × 900 falls back to the small size. Level 7 counts as large. A string,
    // non-JSON, an array or a negative number counts as small. The file is rewritten with the
    // level actually used.
    const Case cases[] = {
        {"large on a large desktop", R"({"zoomlevel":1})", large, 1, 1},
        {"large on a 1440 x 900 desktop", R"({"zoomlevel":1})", {0, 0, 1440, 900}, 0, 0},
        {"just big enough", R"({"zoomlevel":1})", {0, 0, 1000, 933}, 1, 1},
        {"one pixel too low", R"({"zoomlevel":1})", {0, 0, 1000, 932}, 0, 0},
        {"level 7", R"({"zoomlevel":7})", large, 1, 1},
        {"a string", R"({"zoomlevel":"1"})", large, 0, 0},
        {"not JSON", "zoomlevel = 1", large, 0, 0},
        {"an array", "[1]", large, 0, 0},
        {"a negative level", R"({"zoomlevel":-3})", large, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedSettingsHome home;
        home.writeConfig(c.file);
        // The desktop area is set before the editor is built, because the size is decided during
        // construction.
        const ScopedDesktopArea desktop(c.desktop);
        ShownEditor shown(home);
        expectLayout(shown, c.variant);
        EXPECT_EQ(home.readConfig(),
                  R"({"suppressintro":true,"zoomlevel":)" + std::to_string(c.written) + "}");
    }
}

TEST(PlexonEditorSettings, AnotherProcessorClassIsRejected)
{
    ScopedSettingsHome home;
    OtherProcessor other;
    EXPECT_THROW(PlexonEditor editor(other), std::bad_cast);
}

TEST(PlexonEditorMouse, ZoomButtonSwitchesSizesBackAndForth)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();

    mouse.click(shown.centreOf(c.zoomButton));
    expectLayout(shown, 1);
    EXPECT_EQ(home.readConfig(), R"({"suppressintro":true,"zoomlevel":1})");
    // The large size switches the editor to its large look-and-feel.
    EXPECT_EQ(&shown.editor->getLookAndFeel(), static_cast<juce::LookAndFeel*>(&shown.editor->getLargeLookAndFeel()));
    ASSERT_NE(c.inputGainSlider.getValueEntry(), nullptr);
    // 14.58 is the large font height, so the value entry was rebuilt for the new look-and-feel.
    EXPECT_FLOAT_EQ(c.inputGainSlider.getValueEntry()->getFont().getHeight(), 14.58f) << "value entry rebuilt";

    mouse.click(shown.centreOf(c.zoomButton));
    expectLayout(shown, 0);
    EXPECT_EQ(home.readConfig(), R"({"suppressintro":true,"zoomlevel":0})");
}

TEST(PlexonEditorMouse, TheBigButtonSwitchesProcessingInsideItsAreaOnly)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    ASSERT_EQ(shown.parameterValue(PlexonParameters::enableProcessingId), 1.0f);

    const auto area = layoutBounds(PlexonLayout::forVariant(0).processingButtonArea);
    // Both clicks miss: one lands 18 pixels below the area, and the other lands on its right edge,
    // which lies outside because the edge is exclusive.
    mouse.click({area.getCentreX(), area.getBottom() + 18}); // below the button
    mouse.click({area.getRight(), area.getY()});             // right edge, exclusive
    EXPECT_EQ(shown.parameterValue(PlexonParameters::enableProcessingId), 1.0f);

    mouse.click(area.getTopLeft());
    EXPECT_EQ(shown.parameterValue(PlexonParameters::enableProcessingId), 0.0f);
    EXPECT_FALSE(shown.content().processingButton.getToggleState());
    mouse.click(area.getCentre());
    EXPECT_EQ(shown.parameterValue(PlexonParameters::enableProcessingId), 1.0f);
    EXPECT_TRUE(shown.content().processingButton.getToggleState());

    // The host's change shows on the button.
    shown.parameter(PlexonParameters::enableProcessingId).setValueNotifyingHost(0.0f);
    pumpMessages(20);
    EXPECT_FALSE(shown.content().processingButton.getToggleState());
}

TEST(PlexonEditorMouse, TheResolutionAndMatchButtonsToggleTheirSwitches)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();
    const std::pair<juce::Button*, const char*> switches[] = {
        {&c.highResolutionButton, PlexonParameters::enableHighResolutionId},
        {&c.matchLoudnessButton, PlexonParameters::matchLoudnessId}};
    for (const auto& [button, id] : switches)
    {
        SCOPED_TRACE(id);
        // Both switches start off.
        ASSERT_EQ(shown.parameterValue(id), 0.0f);
        mouse.click(shown.centreOf(*button));
        EXPECT_EQ(shown.parameterValue(id), 1.0f);
        EXPECT_TRUE(button->getToggleState());
        mouse.click(shown.centreOf(*button));
        EXPECT_EQ(shown.parameterValue(id), 0.0f);

        // The host's change shows on the button.
        shown.parameter(id).setValueNotifyingHost(1.0f);
        pumpMessages(20);
        EXPECT_TRUE(button->getToggleState());
    }
}

TEST(PlexonEditorMouse, DraggingAKnobMovesOnlyThatGain)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();

    const auto start = shown.centreOf(c.inputGainSlider);
    mouse.drag(start, start - juce::Point<int>(0, 25));
    pumpMessages(20);
    // A vertical drag over 250 pixels spans the whole 48 dB.
    EXPECT_NEAR(gainDb(shown, PlexonParameters::inputGainId), 25.0f / 250.0f * 48.0f, 0.01f);
    EXPECT_EQ(gainDb(shown, PlexonParameters::outputGainId), 0.0f);
    // The slider's value is in dB, the same unit as the parameter.
    EXPECT_EQ(c.inputGainSlider.getValue(), gainDb(shown, PlexonParameters::inputGainId));
}

TEST(PlexonEditorMouse, ShiftDraggingMovesTheOtherKnobTheOppositeWay)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();

    const auto input = shown.centreOf(c.inputGainSlider);
    mouse.drag(input, input - juce::Point<int>(0, 26), juce::ModifierKeys::shiftModifier);
    pumpMessages(50);
    EXPECT_NEAR(gainDb(shown, PlexonParameters::inputGainId), 26.0f / 250.0f * 48.0f, 0.01f);
    // Shift mirrors the gain onto the other knob, so the sum stays 0.
    EXPECT_NEAR(gainDb(shown, PlexonParameters::outputGainId), -gainDb(shown, PlexonParameters::inputGainId), 1e-4f);

    // Dragging the output knob with Shift keeps the sum from where that drag started.
    setGainDb(shown, PlexonParameters::inputGainId, 2.0f);
    setGainDb(shown, PlexonParameters::outputGainId, -1.0f);
    const auto output = shown.centreOf(c.outputGainSlider);
    mouse.drag(output, output + juce::Point<int>(0, 25), juce::ModifierKeys::shiftModifier);
    pumpMessages(50);
    // 25 pixels down is −4.8 dB, so the output goes from −1 to −5.8. The input follows to keep the
    // starting sum 2 + (−1) = 1, which makes it 6.8.
    EXPECT_NEAR(gainDb(shown, PlexonParameters::outputGainId), -1.0f - 4.8f, 0.01f);
    EXPECT_NEAR(gainDb(shown, PlexonParameters::inputGainId) + gainDb(shown, PlexonParameters::outputGainId), 1.0f,
                1e-4f);
}

TEST(PlexonEditorMouse, DoubleClickOpensTheValueEntryAndReturnCommitsTypedText)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();

    mouse.doubleClick(shown.centreOf(c.inputGainSlider));
    auto* entry = c.inputGainSlider.getValueEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getParentComponent(), &c);
    // The entry's bounds at the normal size.
    EXPECT_EQ(entry->getBounds(), juce::Rectangle<int>(243, 516, 90, 22));
    // The value is shown with a prefix and two decimals.
    EXPECT_EQ(entry->getText(), "In: 0.00 dB");
    auto* editor = valueEntryEditor(c.inputGainSlider);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->getName(), "SliderValueEntry");
    ASSERT_TRUE(editor->hasKeyboardFocus(false));

    // A comma is read as the decimal point, and the prefix and unit are ignored.
    typeText(shown, "In: -3,5 dB");
    pressKey(shown, juce::KeyPress::returnKey);
    EXPECT_EQ(entry->getParentComponent(), nullptr) << "the entry closes";
    EXPECT_FLOAT_EQ(gainDb(shown, PlexonParameters::inputGainId), -3.5f);

    mouse.doubleClick(shown.centreOf(c.outputGainSlider));
    typeText(shown, "loud");
    pressKey(shown, juce::KeyPress::returnKey);
    EXPECT_FLOAT_EQ(gainDb(shown, PlexonParameters::outputGainId), 0.0f) << "letters only read as 0";

    mouse.doubleClick(shown.centreOf(c.outputGainSlider));
    typeText(shown, "99");
    pressKey(shown, juce::KeyPress::returnKey);
    // 99 is clamped to the 24 dB maximum.
    EXPECT_FLOAT_EQ(gainDb(shown, PlexonParameters::outputGainId), 24.0f) << "clamped to the range";
}

TEST(PlexonEditorMouse, EscapeKeepsTheDisplayedValue)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();
    // The display rounds 1.234 to 1.23.
    setGainDb(shown, PlexonParameters::inputGainId, 1.234f);

    mouse.doubleClick(shown.centreOf(c.inputGainSlider));
    ASSERT_NE(valueEntryEditor(c.inputGainSlider), nullptr);
    EXPECT_EQ(c.inputGainSlider.getValueEntry()->getText(), "In: 1.23 dB");
    typeText(shown, "-20");
    pressKey(shown, juce::KeyPress::escapeKey);
    EXPECT_EQ(c.inputGainSlider.getValueEntry()->getParentComponent(), nullptr);
    // Escape discards the typed −20, but the parameter ends up at the displayed 1.23, not at
    // 1.234.
    EXPECT_FLOAT_EQ(gainDb(shown, PlexonParameters::inputGainId), 1.23f);
}

TEST(PlexonEditorMouse, ClickingElsewhereCommitsTheTypedValue)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();

    mouse.doubleClick(shown.centreOf(c.outputGainSlider));
    ASSERT_NE(valueEntryEditor(c.outputGainSlider), nullptr);
    typeText(shown, "Out: 6.5 dB");
    // Clicking another knob takes the focus away from the entry, and losing the focus commits the
    // typed text.
    mouse.click(shown.centreOf(c.inputGainSlider)); // takes the focus
    pumpMessages(20);
    EXPECT_FLOAT_EQ(gainDb(shown, PlexonParameters::outputGainId), 6.5f);
}

TEST(PlexonEditorMouse, InfoPopupOpensClosesAndLeadsToTheWebsiteAndIntroduction)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();
    juce::StringArray opened;
    // Replacing openWebsite keeps a browser from opening and collects the requested URLs instead.
    c.openWebsite = [&](const juce::URL& url) { opened.add(url.toString(false)); };

    // The button is lit before the popup opens, to check that opening the popup resets it.
    c.showIntroButton.setToggleState(true, juce::dontSendNotification);
    mouse.click(shown.centreOf(c.infoButton));
    ASSERT_TRUE(c.infoPopup.isVisible());
    EXPECT_FALSE(c.showIntroButton.getToggleState()) << "buttons start unlit";
    EXPECT_EQ(c.infoPopup.editor.getHeight(), 152 + 48);
    EXPECT_TRUE(c.infoPopup.editor.getText().contains("Marvane Plexon"));

    mouse.move(shown.centreOf(c.visitWebsiteButton));
    EXPECT_TRUE(c.visitWebsiteButton.getToggleState()) << "hover lights the button";
    mouse.click(shown.centreOf(c.visitWebsiteButton));
    mouse.click(shown.centreOf(c.openManualButton));
    // Both buttons open the same address.
    EXPECT_EQ(opened, juce::StringArray({PlexonEditorContent::websiteAddress, PlexonEditorContent::websiteAddress}));
    EXPECT_TRUE(c.infoPopup.isVisible()) << "the popup stays open";

    // getLocalPoint turns a point inside the popup's text box into editor coordinates.
    mouse.click(shown.editor->getLocalPoint(&c.infoPopup.editor, juce::Point<int>(10, 10)));
    EXPECT_TRUE(c.infoPopup.isVisible()) << "a click on the text box keeps it";
    mouse.click({40, 40});
    EXPECT_FALSE(c.infoPopup.isVisible()) << "a click on the backdrop closes it";
    // The backdrop click did not reach the processing button underneath.
    EXPECT_EQ(shown.parameterValue(PlexonParameters::enableProcessingId), 1.0f);

    mouse.click(shown.centreOf(c.infoButton));
    // The show-intro button closes the popup and starts the introduction on the content.
    mouse.click(shown.centreOf(c.showIntroButton));
    EXPECT_FALSE(c.infoPopup.isVisible());
    EXPECT_EQ(c.introduction.getParentComponent(), &c);
}

TEST(PlexonEditorMouse, TheIntroductionStepsOnClicksThenLetsTheControlsReact)
{
    ScopedSettingsHome home;
    ShownEditor shown(home, false);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();
    ASSERT_EQ(c.introduction.getParentComponent(), &c);

    // (350, 462) lies on the big processing button at the normal size.
    const juce::Point<int> bigButton(350, 462);
    for (int step = 0; step < 4; ++step)
    {
        EXPECT_EQ(c.introduction.currentIndex, step);
        mouse.click(bigButton);
    }
    EXPECT_EQ(c.introduction.getParentComponent(), nullptr);
    // Processing is still on, so all four clicks went to the overlay.
    EXPECT_EQ(shown.parameterValue(PlexonParameters::enableProcessingId), 1.0f) << "the overlay took the clicks";
    pumpMessages(200);
    mouse.click(bigButton);
    EXPECT_EQ(shown.parameterValue(PlexonParameters::enableProcessingId), 0.0f);
}

TEST(PlexonEditorMouse, TheIntroductionFollowsAZoomWithoutLosingItsStep)
{
    ScopedSettingsHome home;
    ShownEditor shown(home, false);
    Mouse mouse(*shown.editor);
    auto& c = shown.content();
    // A click anywhere advances the overlay to step 1.
    mouse.click({100, 100});
    ASSERT_EQ(c.introduction.currentIndex, 1);
    shown.editor->setZoomLevel(1);
    EXPECT_EQ(c.introduction.getBounds(), juce::Rectangle<int>(0, 0, 900, 833));
    EXPECT_EQ(c.introduction.getStep(1)->getParentComponent(), &c.introduction);
    EXPECT_EQ(c.introduction.getStep(1)->getImage().getWidth(), 900);
}

TEST(PlexonEditorLed, ShowsIdleSignalAndActivityAndSettlesWithinSevenTicks)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    auto& c = shown.content();
    auto& p = *shown.processor;
    // With the timer stopped, only the explicit updateLedMeter calls move the meter's smoother.
    c.stopTimer(); // ticks are driven by hand below
    const auto frame = [&] { return ImageStripPainter::frameIndex(24, c.ledMeter.value); };
    const auto tick = [&](int times)
    {
        for (int i = 0; i < times; ++i)
        {
            // Stamping lastProcessTimeMs on every tick makes the audio count as flowing.
            p.lastProcessTimeMs.store(juce::Time::currentTimeMillis());
            c.updateLedMeter();
        }
    };

    // Seven ticks settle the seven-step smoother.
    for (int i = 0; i < 7; ++i)
        c.updateLedMeter();
    EXPECT_EQ(frame(), 23) << "no audio yet: idle";

    p.setRateAndBufferSizeDetails(48000.0, 512);
    p.lastBlockSize.store(512);
    p.inputMeterLink.setValue(-1, -60.0);
    p.activityLink.setValue(-1, 0.0);
    tick(7);
    // Exact equality works because the smoother lands on its target.
    EXPECT_EQ(c.ledMeter.value, 0.65);
    EXPECT_EQ(frame(), 15) << "signal";

    p.activityLink.setValue(1, 3.0);
    tick(7);
    // An activity of 3 gives 0.325, as in the ledValueFor cases.
    EXPECT_NEAR(c.ledMeter.value, 0.325, 1e-12);

    p.inputMeterLink.setValue(-1, -90.0);
    p.activityLink.setValue(-1, 0.0);
    // One tick moves only one seventh of the way back toward 1.0.
    tick(1);
    EXPECT_GT(c.ledMeter.value, 0.325) << "on its way back, one step at a time";
    EXPECT_LT(c.ledMeter.value, 1.0);

    // Audio stops: half a second without a block (and more than four 512-frame blocks).
    p.inputMeterLink.setValue(-1, -10.0);
    // A stamp 600 ms old is more than half a second and more than four 512-frame blocks at 48 kHz
    // (4 × about 10.7 ms), so the LED goes idle despite the −10 dB input.
    p.lastProcessTimeMs.store(juce::Time::currentTimeMillis() - 600);
    for (int i = 0; i < 7; ++i)
        c.updateLedMeter();
    EXPECT_EQ(c.ledMeter.value, 1.0);
    EXPECT_EQ(frame(), 23);
}

TEST(PlexonEditorLed, LongBlocksCountAsFlowingForFourBlockDurations)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    auto& c = shown.content();
    auto& p = *shown.processor;
    c.stopTimer();
    // A 48000-frame block at 48 kHz lasts one second, so audio counts as flowing for four seconds
    // after the last block.
    p.setRateAndBufferSizeDetails(48000.0, 48000);
    p.lastBlockSize.store(48000); // one second per block
    p.inputMeterLink.setValue(-1, -20.0);
    p.activityLink.setValue(-1, 0.0);
    // 3 s is within the four seconds, so the LED shows signal. 4.5 s is beyond them, so it goes
    // idle.
    p.lastProcessTimeMs.store(juce::Time::currentTimeMillis() - 3000);
    for (int i = 0; i < 7; ++i)
        c.updateLedMeter();
    EXPECT_EQ(c.ledMeter.value, 0.65);
    p.lastProcessTimeMs.store(juce::Time::currentTimeMillis() - 4500);
    for (int i = 0; i < 7; ++i)
        c.updateLedMeter();
    EXPECT_EQ(c.ledMeter.value, 1.0);
}

TEST(PlexonEditorLoudnessReadout, FormatsTenthsOfAnLUWithATrueMinusSign)
{
    const juce::String minus(juce::CharPointer_UTF8("\xe2\x88\x92"));
    struct Case
    {
        double differenceLu;
        juce::String text;
    };
    // Values are rounded to tenths. Positive values take "+", and negative ones take minus (built
    // above). Anything that rounds to zero shows "0.0 LU" with no sign, and non-finite values give
    // an empty string.
    const Case cases[] = {
        {5.2, "+5.2 LU"},
        {5.24, "+5.2 LU"},
        {5.26, "+5.3 LU"},
        {12.0, "+12.0 LU"},
        {0.0, "0.0 LU"},
        {0.04, "0.0 LU"},
        {-0.04, "0.0 LU"}, // no "-0.0"
        {0.06, "+0.1 LU"},
        {-1.0, minus + "1.0 LU"},
        {-3.16, minus + "3.2 LU"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.differenceLu);
        EXPECT_EQ(PlexonEditorContent::formatLoudnessDifference(c.differenceLu), c.text);
    }
}

TEST(PlexonEditorLoudnessReadout, ShowsTheDifferenceWhileMatchingIsOnDimmedWhileNoProgrammePlays)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    auto& c = shown.content();
    auto& p = *shown.processor;
    // dynamic_cast to a reference throws std::bad_cast if the content's look-and-feel is of
    // another class.
    auto& lookAndFeel = dynamic_cast<PlexonLookAndFeel&>(c.getLookAndFeel());
    const auto bright = lookAndFeel.getLoudnessReadoutColour(true);
    const auto dim = lookAndFeel.getLoudnessReadoutColour(false);
    ASSERT_NE(bright, dim);
    c.stopTimer(); // ticks are driven by hand below
    const auto tick = [&](int times) {
        for (int i = 0; i < times; ++i)
            c.updateLoudnessReadout();
    };
    const auto colour = [&] { return c.loudnessReadout.findColour(juce::Label::textColourId); };

    tick(1);
    EXPECT_FALSE(c.loudnessReadout.isVisible()) << "matching off";

    // Music-like input through the processor with matching on: the engine's measurement reaches
    // the read-out.
    shown.parameter(PlexonParameters::matchLoudnessId).setValueNotifyingHost(1.0f);
    pumpMessages(20);
    ASSERT_TRUE(c.matchLoudnessButton.getToggleState());
    p.setRateAndBufferSizeDetails(48000.0, 512); // as a host does before it prepares
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    // The fixed seed makes the noise the same on every run.
    juce::Random random(5);
    // 4 × 48000 / 512 = 375 blocks, which is four seconds of audio.
    for (int index = 0; index < 4 * 48000 / 512; ++index)
    {
        for (int n = 0; n < 512; ++n)
        {
            const double t = (index * 512 + n) / 48000.0;
            block.setSample(0, n, static_cast<float>(0.2 * std::sin(2.0 * M_PI * 220.0 * t) + 0.05 * random.nextFloat()));
            block.setSample(1, n, static_cast<float>(0.15 * std::sin(2.0 * M_PI * 1500.0 * t) + 0.05 * random.nextFloat()));
        }
        p.processBlock(block, midi);
    }
    // The processor writes loudnessDifference. The read-out only picks it up on a tick.
    const double measured = p.loudnessDifference.load();
    EXPECT_GT(std::abs(measured), 0.5) << "the mastering changes this signal's loudness";
    tick(1);
    EXPECT_TRUE(c.loudnessReadout.isVisible());
    EXPECT_EQ(c.loudnessReadout.getText(), PlexonEditorContent::formatLoudnessDifference(measured));
    EXPECT_EQ(colour(), bright) << "a programme plays";

    // The text follows within a quarter of a second of ticks.
    p.loudnessDifference.store(-1.0);
    // Within readoutTextTicks ticks, the text follows a new difference.
    tick(PlexonEditorContent::readoutTextTicks);
    EXPECT_EQ(c.loudnessReadout.getText(), PlexonEditorContent::formatLoudnessDifference(-1.0));

    // Audio stops: half a second without a block. Then audio flows again, but silent.
    p.lastProcessTimeMs.store(juce::Time::currentTimeMillis() - 600);
    tick(1);
    EXPECT_TRUE(c.loudnessReadout.isVisible());
    EXPECT_EQ(colour(), dim) << "the engine holds its last value: stopped";
    p.lastProcessTimeMs.store(juce::Time::currentTimeMillis());
    // An input at −120 dB counts as silence, which also dims the read-out. At −20 dB it is bright
    // again.
    p.inputMeterLink.setValue(-1, -120.0);
    tick(1);
    EXPECT_EQ(colour(), dim) << "silence";
    p.inputMeterLink.setValue(-1, -20.0);
    tick(1);
    EXPECT_EQ(colour(), bright);

    shown.parameter(PlexonParameters::matchLoudnessId).setValueNotifyingHost(0.0f);
    pumpMessages(20);
    tick(1);
    EXPECT_FALSE(c.loudnessReadout.isVisible()) << "matching off again";
}

namespace
{
// A depth-first search for a TextButton labelled "OK", returning nullptr if none is found.
juce::TextButton* findOkButton(juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == "OK")
            return button;
        if (auto* found = findOkButton(*child))
            return found;
    }
    return nullptr;
}
} // namespace

TEST(PlexonEditorErrors, AFailingPaintIsContainedAndShownInTheWindowOnce)
{
    ScopedSettingsHome home;
    ShownEditor shown(home);
    Mouse mouse(*shown.editor);
    // With zero frames, the LED's painter fails during paint. The editor must catch that and show
    // the message.
    shown.content().ledMeter.numFrames = 0; // a broken precondition of the LED's painter

    // snapshot paints the whole editor, including the broken LED.
    EXPECT_NO_THROW(snapshot(*shown.editor));
    const auto message = shown.editor->getShownErrorMessage();
    EXPECT_TRUE(message.startsWith("Exception in the editor: Invalid number of frames: 0")) << message;

    auto* ok = findOkButton(*shown.editor);
    ASSERT_NE(ok, nullptr);
    // Clicking OK dismisses the message.
    mouse.click(shown.centreOf(*ok));
    EXPECT_TRUE(shown.editor->getShownErrorMessage().isEmpty());
    EXPECT_NO_THROW(snapshot(*shown.editor));
    // Painting the same broken LED again does not bring the message back.
    EXPECT_TRUE(shown.editor->getShownErrorMessage().isEmpty()) << "shown once";
}

TEST(PlexonEditorErrors, TheProcessorsAlertWaitsForTheNextEditorThatOpens)
{
    ScopedSettingsHome home;
    PlexonAudioProcessor processor;
    // The alert is raised while no editor exists, so it waits.
    processor.prepareToPlay(4000.0, 512); // outside the supported rates: an alert, no window
    pumpMessages(50);

    PlexonEditor editor(processor);
    EXPECT_TRUE(editor.getShownErrorMessage().contains("4000 Hz is outside the supported")) << editor.getShownErrorMessage();
    // The first editor took the message, so the second shows nothing.
    PlexonEditor another(processor);
    EXPECT_TRUE(another.getShownErrorMessage().isEmpty()) << "taken by the first";
}

TEST(PlexonEditorLookAndFeel, EachEditorKeepsItsOwnAndLeavesTheDefaultAlone)
{
    ScopedSettingsHome home;
    auto& defaultBefore = juce::LookAndFeel::getDefaultLookAndFeel();
    ShownEditor first(home);
    {
        ShownEditor second(home);
        // Zooming one editor must not change the other editor or the global default look-and-feel.
        second.editor->setZoomLevel(1);
        EXPECT_TRUE(second.editor->isLarge());
        EXPECT_FALSE(first.editor->isLarge());
        EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &defaultBefore);
    }
    // Closing the other instance's editor changes nothing here.
    EXPECT_EQ(&first.editor->getLookAndFeel(), static_cast<juce::LookAndFeel*>(&first.editor->getNormalLookAndFeel()));
    EXPECT_EQ(&first.content().inputGainSlider.getLookAndFeel(),
              static_cast<juce::LookAndFeel*>(&first.editor->getNormalLookAndFeel()));
    EXPECT_NO_THROW(snapshot(*first.editor));
}
