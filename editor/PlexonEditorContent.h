#pragma once

#include "CustomHyperlinkButton.h"
#include "HiDpiImageButton.h"
#include "HoverToggleButton.h"
#include "ImageSlider.h"
#include "ImageStrip.h"
#include "InfoPopup.h"
#include "IntroductionOverlay.h"
#include "LinearSmoother.h"
#include "ProcessingButton.h"
#include "ValueLink.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class PlexonEditor;

// Fills the editor window and holds every control: the window-sized on/off button, the loudness
// match, zoom, resolution and info buttons, the loudness difference read-out, the two gain knobs
// (coupled while Shift is held), the activity LED, the web link, the info popup and the
// introduction overlay. It draws and places nothing itself: images, fonts and positions come from
// the look and feel. Message thread only.
class PlexonEditorContent : public juce::Component, public juce::Timer, public juce::Slider::Listener
{
public:
    class LookAndFeelMethods
    {
    public:
        virtual ~LookAndFeelMethods() = default;
        virtual void setupInfoButton(HiDpiImageButton& button) = 0;
        virtual void setupHighResolutionButton(HiDpiImageButton& button) = 0;
        virtual void setupZoomButton(HiDpiImageButton& button) = 0;
        virtual void setupMatchLoudnessButton(HiDpiImageButton& button) = 0;
        virtual void setupLoudnessReadout(juce::Label& label) = 0;
        // live: a programme is being measured; otherwise the read-out holds its last value.
        virtual juce::Colour getLoudnessReadoutColour(bool live) = 0;
        virtual void setupGainKnob(ImageSlider& slider, bool isInput) = 0;
        virtual void setupLedMeter(ImageStrip& strip) = 0;
        virtual void setupWebsiteLink(CustomHyperlinkButton& link) = 0;
        virtual void setupInfoPopup(InfoPopup& popup) = 0;
    };

    static constexpr const char* websiteAddress = PLEXON_WEBSITE;
    static constexpr int ledTimerMilliseconds = 41;
    static constexpr int ledSmoothingSteps = 7;
    // The read-out's text changes at most every this many LED ticks (about 4 times a second), so
    // its last digit can be read; its brightness follows every tick.
    static constexpr int readoutTextTicks = 6;

    // The LED position for an input peak level (dB, largest channel) and a compressor activity
    // (events per second, largest channel) while audio flows: 1 is idle, 0.65 signal with little
    // activity, falling towards 0 as the activity rises from 2 to 4 events per second.
    static double ledValueFor(double inputPeakDb, double activity) noexcept;

    // The read-out of a loudness difference (LU), to one decimal with its sign: "+5.2 LU",
    // "−1.0 LU" (a true minus sign), "0.0 LU" for anything that rounds to zero; empty when not
    // finite.
    static juce::String formatLoudnessDifference(double differenceLu);

    PlexonEditorContent(PlexonEditor& editor, juce::AudioProcessorValueTreeState& state);
    ~PlexonEditorContent() override;

    void lookAndFeelChanged() override;
    void resized() override;
    void timerCallback() override;

    void updateLedMeter();
    // Shows the processor's loudness difference while loudness matching is on: bright while a
    // programme plays, dimmed while it holds (silence, stopped transport); hidden while off.
    void updateLoudnessReadout();
    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragEnded(juce::Slider* slider) override;

    // Starts the introduction unless the settings file says it has been shown, then records that
    // it has. Any thread (takes the message-manager lock off the message thread).
    void showIntroductionOnce();

    // Opens the product web site; replaceable so a test can watch instead of launching a browser.
    std::function<void(const juce::URL&)> openWebsite = [](const juce::URL& url) { url.launchInDefaultBrowser(); };

    PlexonEditor& editor;
    ProcessingButton processingButton;
    HiDpiImageButton zoomButton;
    HiDpiImageButton highResolutionButton;
    HiDpiImageButton infoButton;
    HiDpiImageButton matchLoudnessButton;
    juce::Label loudnessReadout;
    ImageSlider inputGainSlider{"inGain"};
    ImageSlider outputGainSlider{"outGain"};
    ImageStrip ledMeter{"LED Meter"};
    // Owned by the audio processor, which outlives the editor.
    const plexon::ValueLink<double>* inputLevelLink = nullptr; // input peak per channel, dB
    const plexon::ValueLink<double>* activityLink = nullptr;   // compressor events per second
    InfoPopup infoPopup;
    HoverToggleButton visitWebsiteButton{"AUTOARRANGE_VisitWebsite"};
    HoverToggleButton openManualButton{"AUTOARRANGE_OpenManual"};
    HoverToggleButton showIntroButton{"AUTOARRANGE_ShowIntro"};
    CustomHyperlinkButton websiteLink{"Visit Website", juce::URL(websiteAddress)};
    IntroductionOverlay introduction;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> processingAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> highResolutionAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchLoudnessAttachment;
    LinearSmoother ledSmoother{1.0, ledSmoothingSteps};
    double dragStartInputGain = 0.0;
    double dragStartOutputGain = 0.0;
    int ticksSinceReadout = 0;

private:
    bool isAudioFlowing() const;

    void toggleZoom();
    void openInfoPopup();
    void startIntroduction();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlexonEditorContent)
};
