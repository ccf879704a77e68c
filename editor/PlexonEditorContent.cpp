/*
 * Fills the window. Attachments bind the knobs and switches to parameters. The content holds the
 * info popup and the introduction overlay. A timer refreshes the LED meter and loudness read-out
 * from the processor's value links and atomics. Layout and appearance come from the look and feel:
 * in `resized` for the controls, and in `lookAndFeelChanged` and `openInfoPopup` for the popup.
 * Each timer tick runs inside `PlexonEditorErrors::runContained`, and a failing tick stops the
 * timer. The popup's backdrop click hides it, and its third button starts the introduction.
 */
#include "PlexonEditorContent.h"

#include "PlexonAssert.h"
#include "PlexonAudioProcessor.h"
#include "PlexonEditor.h"
#include "PlexonEditorErrors.h"
#include "PlexonParameters.h"
#include "PlexonSettingsFile.h"

#include <algorithm>
#include <cmath>
#include <limits>

using plexon::PlexonParameters;

namespace
{
// Audio counts as flowing for this long after the last block, or for four block durations when
// blocks are longer than that.
constexpr double flowingSeconds = 0.5;
constexpr double flowingBlocks = 4.0;

// Input peaks below this level count as silence for the LED, dB.
constexpr double signalThresholdDb = -80.0;

double largestValue(const plexon::ValueLink<double>& link) noexcept
{
    // With no values the result is `lowest()`. That counts as silence for an input link and as no
    // activity for the activity link.
    double largest = std::numeric_limits<double>::lowest();
    for (int i = 0; i < link.getNumValues(); ++i)
        largest = std::max(largest, link.getValue(i));
    return largest;
}

PlexonEditorContent::LookAndFeelMethods* controllerMethods(juce::Component& component)
{
    return dynamic_cast<PlexonEditorContent::LookAndFeelMethods*>(&component.getLookAndFeel());
}
} // namespace

// Gives 1 for silence with no activity, and 0 once activity reaches 4.
double PlexonEditorContent::ledValueFor(double inputPeakDb, double activity) noexcept
{
    // Compressor activity in events per second: none below 2, full at 4 and above.
    double h = 0.0;
    if (activity >= 4.0)
        h = 1.0;
    else if (activity >= 2.0)
        h = (activity - 2.0) * 0.5 * 0.65 + 0.35;

    // With signal, idle activity shows 0.65, which matches 1 - 0.35 at activity 2, so the value
    // has no jump there. Activity 3 gives 0.4875.
    if (inputPeakDb >= signalThresholdDb)
        return h < 0.35 ? 0.65 : 1.0 - h;
    return 1.0 - h;
}

PlexonEditorContent::PlexonEditorContent(PlexonEditor& owner, juce::AudioProcessorValueTreeState& state)
    : editor(owner)
{
    // The attachments keep these toggle states in step with their parameters.
    processingButton.setClickingTogglesState(true);
    highResolutionButton.setClickingTogglesState(true);
    matchLoudnessButton.setClickingTogglesState(true);
    // The read-out ignores the mouse, so clicks on it reach whatever lies beneath.
    loudnessReadout.setInterceptsMouseClicks(false, false);

    // Throws `std::bad_cast` unless the processor is a `PlexonAudioProcessor`. The timer reads
    // through these two pointers.
    auto& processor = dynamic_cast<PlexonAudioProcessor&>(*editor.getAudioProcessor());
    inputLevelLink = &processor.inputMeterLink;
    activityLink = &processor.activityLink;

    infoPopup.setVisible(false);

    // Each attachment syncs a control with the parameter of that id, both ways.
    inputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        state, PlexonParameters::inputGainId, inputGainSlider);
    outputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
        state, PlexonParameters::outputGainId, outputGainSlider);
    processingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        state, PlexonParameters::enableProcessingId, processingButton);
    highResolutionAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        state, PlexonParameters::enableHighResolutionId, highResolutionButton);
    matchLoudnessAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        state, PlexonParameters::matchLoudnessId, matchLoudnessButton);

    for (ImageSlider* slider : {&inputGainSlider, &outputGainSlider})
    {
        // An interval of 0 makes the knobs continuous over the gain range. The listener drives the
        // shift-linked drag.
        slider->setRange(PlexonParameters::minGainDb, PlexonParameters::maxGainDb, 0.0);
        slider->addListener(this);
        slider->setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    }

    addAndMakeVisible(processingButton);
    addAndMakeVisible(zoomButton);
    addAndMakeVisible(highResolutionButton);
    addAndMakeVisible(infoButton);
    addAndMakeVisible(matchLoudnessButton);
    addChildComponent(loudnessReadout);
    addAndMakeVisible(ledMeter);
    addAndMakeVisible(inputGainSlider);
    addAndMakeVisible(outputGainSlider);
    addAndMakeVisible(websiteLink);
    // Added last and hidden, so the popup lies above the other controls when opened. The
    // introduction is not added here; `start` attaches it.
    addChildComponent(infoPopup);

    zoomButton.onClick = [this] { toggleZoom(); };
    infoButton.onClick = [this] { openInfoPopup(); };
    // Any click on the dimmed backdrop closes the popup.
    infoPopup.onBackgroundClick = [this](const juce::MouseEvent&) { infoPopup.setVisible(false); };
    visitWebsiteButton.onClick = [this] { openWebsite(juce::URL(websiteAddress)); };
    openManualButton.onClick = [this] { openWebsite(juce::URL(websiteAddress)); };
    showIntroButton.onClick = [this] { startIntroduction(); };

    infoPopup.arrangeButtons = true;
    // With no size yet, this only stores empty lines and zero margins and clears the text.
    infoPopup.setLines({}, 0, 0);
    infoPopup.addAndMakeVisible(visitWebsiteButton);
    infoPopup.addAndMakeVisible(openManualButton);
    infoPopup.addAndMakeVisible(showIntroButton);
    visitWebsiteButton.setButtonText("Visit Website");
    openManualButton.setButtonText("Open Manual");
    showIntroButton.setButtonText("Show Introduction");

    // The meter and read-out get values before the first tick.
    updateLedMeter();
    updateLoudnessReadout();
    startTimer(ledTimerMilliseconds);
}

PlexonEditorContent::~PlexonEditorContent()
{
    // Stopped before the members go, so no tick or slider callback reaches a half-destroyed
    // object.
    stopTimer();
    inputGainSlider.removeListener(this);
    outputGainSlider.removeListener(this);
}

void PlexonEditorContent::lookAndFeelChanged()
{
    // Re-applies the popup's setup after a size switch changes the look and feel.
    if (auto* methods = controllerMethods(*this))
        methods->setupInfoPopup(infoPopup);
}

void PlexonEditorContent::resized()
{
    // The processing button covers the whole content, beneath every control added after it.
    processingButton.setBounds(getLocalBounds());
    infoPopup.setBounds(getLocalBounds());
    // The overlay is sized even while detached, so `start` shows it at full size.
    introduction.setBounds(getLocalBounds());

    if (auto* methods = controllerMethods(*this))
    {
        // Runs on every resize. A zoom change resizes the editor, which resizes this content, so
        // the controls are placed for the new look and feel.
        methods->setupZoomButton(zoomButton);
        methods->setupHighResolutionButton(highResolutionButton);
        methods->setupInfoButton(infoButton);
        methods->setupMatchLoudnessButton(matchLoudnessButton);
        methods->setupLoudnessReadout(loudnessReadout);
        methods->setupGainKnob(inputGainSlider, true);
        methods->setupGainKnob(outputGainSlider, false);
        methods->setupLedMeter(ledMeter);
        methods->setupWebsiteLink(websiteLink);
    }
}

void PlexonEditorContent::timerCallback()
{
    // A failing LED or read-out stays where it is: the timer stops, so the error is not raised
    // 24 times a second.
    if (!PlexonEditorErrors::runContained(*this, [this] {
            updateLedMeter();
            updateLoudnessReadout();
        }))
        stopTimer();
}

bool PlexonEditorContent::isAudioFlowing() const
{
    // Read without a lock: a stale or torn value affects the display for one tick only.
    auto& processor = dynamic_cast<PlexonAudioProcessor&>(*editor.getAudioProcessor());
    const double sampleRate = processor.getSampleRate();
    const int blockSize = processor.lastBlockSize.load(std::memory_order_relaxed);
    // Not flowing before the first block or without a sample rate.
    if (sampleRate <= 0.0 || blockSize < 1)
        return false;
    const juce::int64 nowMs = juce::Time::currentTimeMillis();
    const double secondsSinceBlock =
        static_cast<double>(nowMs - processor.lastProcessTimeMs.load(std::memory_order_relaxed)) * 0.001;
    // At 48000 Hz with 512-sample blocks, four blocks last about 0.043 s, so the 0.5 s limit
    // governs. With 48000-sample blocks, the four-block limit of 4 s governs.
    return secondsSinceBlock < flowingSeconds || secondsSinceBlock < blockSize / sampleRate * flowingBlocks;
}

void PlexonEditorContent::updateLedMeter()
{
    // Without audio the target is 1, what `ledValueFor` gives for silence with no activity.
    double value = 1.0;
    if (isAudioFlowing())
    {
        value = ledValueFor(largestValue(*inputLevelLink), largestValue(*activityLink));
        // `ledValueFor` only yields values in [0, 1].
        PLEXON_ASSERT(value >= 0, "Invalid value: " << value);
        PLEXON_ASSERT(value <= 1, "Invalid value: " << value);
    }

    // Repeating the same target keeps the ramp already under way.
    ledSmoother.setTarget(value);
    // The meter moves one smoother step per tick.
    ledMeter.value = ledSmoother.advance();
    ledMeter.repaint();
}

juce::String PlexonEditorContent::formatLoudnessDifference(double differenceLu)
{
    // A non-finite difference shows as empty text.
    if (!std::isfinite(differenceLu))
        return {};
    // Rounds to tenths. For example, 1.26 gives 13, shown as +1.3 LU; -0.04 gives a negative zero,
    // which compares equal to 0, so the text is 0.0 LU with no sign.
    const double tenths = std::round(differenceLu * 10.0);
    if (tenths == 0.0)
        return "0.0 LU";
    const juce::String magnitude(std::abs(tenths) / 10.0, 1);
    // A negative difference gets the sign string built from these bytes.
    const juce::String sign = tenths > 0.0 ? juce::String("+") : juce::String(juce::CharPointer_UTF8("\xe2\x88\x92"));
    return sign + magnitude + " LU";
}

void PlexonEditorContent::updateLoudnessReadout()
{
    if (!matchLoudnessButton.getToggleState())
    {
        // Shown afresh, with the current value, when the switch comes on.
        loudnessReadout.setVisible(false);
        // Presetting the counter makes the first tick after switching on set the text at once.
        ticksSinceReadout = readoutTextTicks;
        return;
    }

    // The engine measures only while both signals are above its silence gate and holds its last
    // value otherwise; the read-out shows that hold by dimming.
    const bool live = isAudioFlowing() && largestValue(*inputLevelLink) >= signalThresholdDb;
    if (auto* methods = controllerMethods(*this))
        loudnessReadout.setColour(juce::Label::textColourId, methods->getLoudnessReadoutColour(live));

    // The colour updates on every tick; the text only every `readoutTextTicks` ticks.
    if (++ticksSinceReadout >= readoutTextTicks)
    {
        ticksSinceReadout = 0;
        auto& processor = dynamic_cast<PlexonAudioProcessor&>(*editor.getAudioProcessor());
        loudnessReadout.setText(formatLoudnessDifference(processor.loudnessDifference.load(std::memory_order_relaxed)),
                                juce::dontSendNotification);
    }
    loudnessReadout.setVisible(true);
}

void PlexonEditorContent::sliderDragStarted(juce::Slider*)
{
    // Both gains at drag start are the reference for shift-linked moves.
    dragStartInputGain = inputGainSlider.getValue();
    dragStartOutputGain = outputGainSlider.getValue();
}

void PlexonEditorContent::sliderValueChanged(juce::Slider* slider)
{
    if (!juce::ModifierKeys::getCurrentModifiers().isShiftDown())
        return;

    // Shift keeps the sum of input and output gain as it was when the drag started: the other
    // knob moves the opposite way. The other slider's echo sets this one to the value it has.
    const double x = slider->getValue();
    if (slider->getName() == "inGain")
        outputGainSlider.setValue(dragStartInputGain - x + dragStartOutputGain, juce::sendNotificationAsync);
    else if (slider->getName() == "outGain")
        inputGainSlider.setValue(dragStartInputGain - (x - dragStartOutputGain), juce::sendNotificationAsync);
}

void PlexonEditorContent::sliderDragEnded(juce::Slider*)
{
}

void PlexonEditorContent::toggleZoom()
{
    // Reads `isLarge` after the call, because a large request can be refused on a small desktop.
    // The button then shows the size actually applied.
    editor.setZoomLevel(editor.isLarge() ? 0 : 1);
    zoomButton.setToggleState(editor.isLarge(), juce::dontSendNotification);
}

void PlexonEditorContent::openInfoPopup()
{
    // The popup is set up again on each opening, and the buttons' toggle states are cleared so
    // none appears pressed from last time.
    if (auto* methods = controllerMethods(*this))
        methods->setupInfoPopup(infoPopup);
    infoPopup.setVisible(true);
    for (juce::Button* button : {static_cast<juce::Button*>(&visitWebsiteButton),
                                 static_cast<juce::Button*>(&openManualButton),
                                 static_cast<juce::Button*>(&showIntroButton)})
        button->setToggleState(false, juce::dontSendNotification);
}

void PlexonEditorContent::startIntroduction()
{
    // Attaches the overlay above the content and hides the popup, so the first step is not
    // covered.
    introduction.start(*this);
    infoPopup.setVisible(false);
}

void PlexonEditorContent::showIntroductionOnce()
{
    // The lock is taken only off the message thread. `MessageManagerLock` blocks until it holds
    // the message thread.
    std::unique_ptr<juce::MessageManagerLock> lock;
    if (!juce::MessageManager::existsAndIsCurrentThread())
        lock = std::make_unique<juce::MessageManagerLock>();

    const PlexonSettingsFile settings(PlexonSettingsFile::defaultPath());
    // A set flag means the introduction was already shown for this settings file.
    if (settings.readFlag(PlexonSettingsFile::suppressIntroKey))
        return;
    introduction.start(*this);
    // Written after starting, so the introduction appears only the first time.
    settings.writeFlag(PlexonSettingsFile::suppressIntroKey, true);
}
