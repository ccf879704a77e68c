#pragma once

#include "PlexonController.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>

class PlexonLookAndFeel;

// The plug-in window in two fixed sizes, 700 x 648 and 900 x 833. It owns one look and feel per
// size and a single child, the controller, and paints nothing itself. The size chosen last is
// kept in the settings file (the audio processor's configFilePath). Message thread only.
class PlexonBetaAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    class LookAndFeelMethods
    {
    public:
        virtual ~LookAndFeelMethods() = default;
        // Window width and height, pixels.
        virtual std::pair<int, int> getEditorSize() = 0;
    };

    // processor must be a PlexonBetaAudioProcessor (std::bad_cast otherwise); its settings path
    // must not be empty (QVLibrary::AssertionFailureException).
    explicit PlexonBetaAudioProcessorEditor(juce::AudioProcessor& processor);
    ~PlexonBetaAudioProcessorEditor() override;

    void resized() override;

    // 0 is the normal size; 1 and above ask for the large size, granted only when the displays'
    // user areas together span at least 1000 x 933. Stores the size applied.
    void setZoomLevel(int level);

    bool isLarge() const noexcept;
    PlexonLookAndFeel& getNormalLookAndFeel() const noexcept;
    PlexonLookAndFeel& getLargeLookAndFeel() const noexcept;
    PlexonController& getController() noexcept { return controller; }

    // The settings file of the audio processor; raises like the constructor.
    static std::string getConfigFilePath(juce::AudioProcessor& processor);

private:
    struct LookAndFeels;

    std::unique_ptr<LookAndFeels> lookAndFeels;
    PlexonController controller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlexonBetaAudioProcessorEditor)
};
