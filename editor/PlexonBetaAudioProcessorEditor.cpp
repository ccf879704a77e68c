/*
 * Builds the editor around a single `PlexonController`. The constructor reads the stored zoom
 * level. `setZoomLevel` picks a look and feel by desktop size, applies it to this editor and as
 * the process-wide default, sizes the window from it, and writes the applied size back. The
 * destructor clears the default when it is one of this editor's own. The introduction is requested
 * from the message loop after construction.
 */
#include "PlexonBetaAudioProcessorEditor.h"

#include "PlexonBetaAudioProcessor.h"
#include "PlexonLookAndFeel.h"
#include "PlexonSettingsFile.h"

namespace
{
// Both size variants of the look and feel must fit: the large one needs 900 x 833 plus room
// for a host's window frame.
constexpr int minimumDesktopWidthForLarge = 1000;
constexpr int minimumDesktopHeightForLarge = 933;

// Throws `std::bad_cast` when the processor is another type.
juce::AudioProcessorValueTreeState& parametersOf(juce::AudioProcessor& processor)
{
    return dynamic_cast<PlexonBetaAudioProcessor&>(processor).parameters;
}
} // namespace

struct PlexonBetaAudioProcessorEditor::LookAndFeels
{
    PlexonLookAndFeel normalLookAndFeel{0};
    PlexonLookAndFeel largeLookAndFeel{1};
};

std::string PlexonBetaAudioProcessorEditor::getConfigFilePath(juce::AudioProcessor& processor)
{
    return dynamic_cast<PlexonBetaAudioProcessor&>(processor).configFilePath;
}

PlexonBetaAudioProcessorEditor::PlexonBetaAudioProcessorEditor(juce::AudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), lookAndFeels(std::make_unique<LookAndFeels>()),
      controller(*this, parametersOf(processor))
{
    addAndMakeVisible(controller);

    // A missing key yields -1. Any value below 1 means normal size; 1 and above requests the large
    // size.
    const PlexonSettingsFile settings(getConfigFilePath(processor));
    const int level = settings.readInteger(PlexonSettingsFile::zoomLevelKey, -1);
    setZoomLevel(level < 1 ? 0 : level);

    // The introduction starts once the window is up, from the message loop.
    juce::MessageManager::callAsync([safeController = juce::Component::SafePointer<PlexonController>(&controller)]
    {
        // The editor may be gone by the time the message loop runs this, so the safe pointer is
        // checked first.
        if (safeController != nullptr)
            safeController->showIntroductionOnce();
    });
}

PlexonBetaAudioProcessorEditor::~PlexonBetaAudioProcessorEditor()
{
    // Windows outside the editor (alerts) would otherwise keep drawing with a look and feel that
    // is about to be destroyed.
    auto& defaultLookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    // Only resets the default when it points into this editor's look and feels, leaving another
    // editor's default alone.
    if (&defaultLookAndFeel == &lookAndFeels->normalLookAndFeel || &defaultLookAndFeel == &lookAndFeels->largeLookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    // Detaches before the owned look and feels are destroyed with the members.
    setLookAndFeel(nullptr);
}

void PlexonBetaAudioProcessorEditor::resized()
{
    controller.setBounds(0, 0, getWidth(), getHeight());
}

bool PlexonBetaAudioProcessorEditor::isLarge() const noexcept
{
    return &getLookAndFeel() == &lookAndFeels->largeLookAndFeel;
}

PlexonLookAndFeel& PlexonBetaAudioProcessorEditor::getNormalLookAndFeel() const noexcept
{
    return lookAndFeels->normalLookAndFeel;
}

PlexonLookAndFeel& PlexonBetaAudioProcessorEditor::getLargeLookAndFeel() const noexcept
{
    return lookAndFeels->largeLookAndFeel;
}

void PlexonBetaAudioProcessorEditor::setZoomLevel(int level)
{
    juce::Rectangle<int> desktop;
    // The union spans all usable displays. For example, two 1920 x 1080 user areas side by side
    // give 3840 x 1080, while a single 1280 x 800 area fails the height check.
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (display.userArea.getWidth() > 0 && display.userArea.getHeight() > 0)
            desktop = desktop.isEmpty() ? display.userArea : desktop.getUnion(display.userArea);

    const bool large = level > 0 && desktop.getWidth() >= minimumDesktopWidthForLarge
                       && desktop.getHeight() >= minimumDesktopHeightForLarge;

    PlexonLookAndFeel& lookAndFeel = large ? lookAndFeels->largeLookAndFeel : lookAndFeels->normalLookAndFeel;
    setLookAndFeel(&lookAndFeel);
    // Made process-wide, so windows outside the editor draw with it too.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);

    const auto [width, height] = lookAndFeel.getEditorSize();
    setBounds(0, 0, width, height);

    // The applied size is stored, so a refused large request is saved as 0.
    PlexonSettingsFile(getConfigFilePath(processor)).writeInteger(PlexonSettingsFile::zoomLevelKey, large ? 1 : 0);
}
