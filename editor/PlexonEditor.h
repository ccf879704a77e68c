#pragma once

#include "PlexonEditorContent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <utility>

class PlexonLookAndFeel;

// The plug-in window in two fixed sizes, 700 x 648 and 900 x 833. It owns one look and feel per
// size, set on itself only (never process-wide, where another instance's editor would share it),
// and two children: the content and an error notice above it. It paints nothing itself. The
// size chosen last is kept in the settings file (PlexonSettingsFile::defaultPath()). Error
// messages, the processor's and its own, are shown inside the window rather than in a window of
// their own. Message thread only.
class PlexonEditor : public juce::AudioProcessorEditor
{
public:
    class LookAndFeelMethods
    {
    public:
        virtual ~LookAndFeelMethods() = default;
        // Window width and height, pixels.
        virtual std::pair<int, int> getEditorSize() = 0;
    };

    // processor must be a PlexonAudioProcessor (std::bad_cast otherwise); its settings path
    // must not be empty (plexon::AssertionFailureException).
    explicit PlexonEditor(juce::AudioProcessor& processor);
    ~PlexonEditor() override;

    void resized() override;

    // 0 is the normal size; 1 and above ask for the large size, granted only when the displays'
    // user areas together span at least 1000 x 933. Stores the size applied.
    void setZoomLevel(int level);

    bool isLarge() const noexcept;
    PlexonLookAndFeel& getNormalLookAndFeel() const noexcept;
    PlexonLookAndFeel& getLargeLookAndFeel() const noexcept;
    PlexonEditorContent& getContent() noexcept { return content; }

    // Shows message over the controls until the user dismisses it; a newer one replaces it.
    void showErrorMessage(const juce::String& message);
    // Logs message and shows it, but only the first of this editor's own errors.
    void showOwnErrorOnce(const juce::String& message);
    // The message on show; empty when none is.
    juce::String getShownErrorMessage() const;

private:
    struct LookAndFeels;
    class ErrorNotice;

    std::unique_ptr<LookAndFeels> lookAndFeels;
    PlexonEditorContent content;
    std::unique_ptr<ErrorNotice> errorNotice;
    bool ownErrorShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlexonEditor)
};
