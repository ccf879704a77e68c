/*
 * Builds the plug-in window from two full-size children: the content and an error notice added
 * above it. Zoom works through `setZoomLevel`, which picks a look and feel by desktop size, sets
 * it on this editor only, sizes the window and stores the applied size under the default settings
 * path. At construction, a non-empty message from the processor's `takeUnshownErrorMessage` is
 * shown in the notice. `showOwnErrorOnce` logs every message and shows only the first.
 */
#include "PlexonEditor.h"

#include "PlexonAudioProcessor.h"
#include "PlexonLookAndFeel.h"
#include "PlexonSettingsFile.h"

#include <algorithm>
#include <utility>

namespace
{
// Both size variants of the look and feel must fit: the large one needs 900 x 833 plus room
// for a host's window frame.
constexpr int minimumDesktopWidthForLarge = 1000;
constexpr int minimumDesktopHeightForLarge = 933;

juce::AudioProcessorValueTreeState& parametersOf(juce::AudioProcessor& processor)
{
    return dynamic_cast<PlexonAudioProcessor&>(processor).parameters;
}
} // namespace

struct PlexonEditor::LookAndFeels
{
    PlexonLookAndFeel normalLookAndFeel{0};
    PlexonLookAndFeel largeLookAndFeel{1};
};

// A dimmed band across the window with the message and an OK button that hides it.
class PlexonEditor::ErrorNotice : public juce::Component
{
public:
    // While visible, the notice takes every click, so the content beneath cannot be used until OK
    // is pressed.
    ErrorNotice()
    {
        addAndMakeVisible(okButton);
        // Hiding keeps the text, but `getShownErrorMessage` then reports empty.
        okButton.onClick = [this] { setVisible(false); };
        setInterceptsMouseClicks(true, true);
    }

    void show(const juce::String& text)
    {
        message = text;
        setVisible(true);
        // Raised without taking focus, so it stays above the content.
        toFront(false);
        repaint();
    }

    const juce::String& getMessage() const noexcept { return message; }

    void paint(juce::Graphics& g) override
    {
        // The whole window is dimmed, then the band is drawn over it.
        g.fillAll(juce::Colours::black.withAlpha(0.6f));
        const auto band = getBand();
        g.setColour(juce::Colour(0xff202020));
        g.fillRect(band);
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(16.0f, juce::Font::bold));
        g.drawText("Error", band.withHeight(36).reduced(16, 8), juce::Justification::centredLeft);
        g.setFont(juce::Font(14.0f));
        // The message area is the band minus a 36 px title strip and a 48 px button strip, inset 4
        // px top and bottom. That leaves 108 px, filled with at most 6 lines.
        g.drawFittedText(message, band.withTrimmedTop(36).withTrimmedBottom(48).reduced(16, 4),
                         juce::Justification::topLeft, 6);
    }

    void resized() override
    {
        const auto band = getBand();
        // The button is 80 x 28, 16 px in from the band's right edge and 12 px up from its bottom.
        okButton.setBounds(band.getRight() - 96, band.getBottom() - 40, 80, 28);
    }

private:
    // The band is 200 px tall, with 24 px side margins, and centred vertically. A 700 x 648 window
    // gives (24, 224, 652, 200); the width never goes below 0.
    juce::Rectangle<int> getBand() const
    {
        const int height = 200;
        return {24, (getHeight() - height) / 2, std::max(0, getWidth() - 48), height};
    }

    juce::TextButton okButton{"OK"};
    juce::String message;
};

PlexonEditor::PlexonEditor(juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), lookAndFeels(std::make_unique<LookAndFeels>()),
      content(*this, parametersOf(processor)), errorNotice(std::make_unique<ErrorNotice>())
{
    addAndMakeVisible(content);
    // Added hidden and after the content, so it lies on top when shown.
    addChildComponent(*errorNotice);

    // The stored level comes from the default settings path, not the processor's. A missing key
    // gives -1, which becomes the normal size.
    const PlexonSettingsFile settings(PlexonSettingsFile::defaultPath());
    const int level = settings.readInteger(PlexonSettingsFile::zoomLevelKey, -1);
    setZoomLevel(level < 1 ? 0 : level);

    // The introduction starts once the window is up, from the message loop.
    juce::MessageManager::callAsync([safeContent = juce::Component::SafePointer<PlexonEditorContent>(&content)]
    {
        if (safeContent != nullptr)
            safeContent->showIntroductionOnce();
    });

    const auto unshown = dynamic_cast<PlexonAudioProcessor&>(processor).takeUnshownErrorMessage();
    if (unshown.isNotEmpty())
        showErrorMessage(unshown);
}

PlexonEditor::~PlexonEditor()
{
    // Detaches before the owned look and feels are destroyed with the members.
    setLookAndFeel(nullptr);
}

void PlexonEditor::resized()
{
    content.setBounds(0, 0, getWidth(), getHeight());
    // Full-window bounds let the notice's dimming cover every control.
    errorNotice->setBounds(0, 0, getWidth(), getHeight());
}

void PlexonEditor::showErrorMessage(const juce::String& message)
{
    // Empty messages are ignored, so a shown notice is never replaced by blank text.
    if (message.isNotEmpty())
        errorNotice->show(message);
}

void PlexonEditor::showOwnErrorOnce(const juce::String& message)
{
    juce::Logger::writeToLog(message);
    // `std::exchange` sets the flag and returns its old value. The first call shows the message;
    // later calls are only logged, for the editor's whole life.
    if (std::exchange(ownErrorShown, true))
        return;
    showErrorMessage(message);
}

juce::String PlexonEditor::getShownErrorMessage() const
{
    // A dismissed notice keeps its text but reports none.
    return errorNotice->isVisible() ? errorNotice->getMessage() : juce::String();
}

bool PlexonEditor::isLarge() const noexcept
{
    return &getLookAndFeel() == &lookAndFeels->largeLookAndFeel;
}

PlexonLookAndFeel& PlexonEditor::getNormalLookAndFeel() const noexcept
{
    return lookAndFeels->normalLookAndFeel;
}

PlexonLookAndFeel& PlexonEditor::getLargeLookAndFeel() const noexcept
{
    return lookAndFeels->largeLookAndFeel;
}

void PlexonEditor::setZoomLevel(int level)
{
    juce::Rectangle<int> desktop;
    // The union spans all usable displays. For example, two 1920 x 1080 areas side by side give
    // 3840 x 1080.
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (display.userArea.getWidth() > 0 && display.userArea.getHeight() > 0)
            desktop = desktop.isEmpty() ? display.userArea : desktop.getUnion(display.userArea);

    const bool large = level > 0 && desktop.getWidth() >= minimumDesktopWidthForLarge
                       && desktop.getHeight() >= minimumDesktopHeightForLarge;

    PlexonLookAndFeel& lookAndFeel = large ? lookAndFeels->largeLookAndFeel : lookAndFeels->normalLookAndFeel;
    // Set on this component only, never as the process-wide default.
    setLookAndFeel(&lookAndFeel);

    const auto [width, height] = lookAndFeel.getEditorSize();
    setBounds(0, 0, width, height);

    // The applied size is stored, so a refused large request is saved as 0.
    PlexonSettingsFile(PlexonSettingsFile::defaultPath()).writeInteger(PlexonSettingsFile::zoomLevelKey, large ? 1 : 0);
}
