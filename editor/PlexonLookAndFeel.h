#pragma once

#include "CustomHyperlinkButton.h"
#include "ImageSlider.h"
#include "InfoPopup.h"
#include "IntroductionOverlay.h"
#include "PlexonEditor.h"
#include "PlexonEditorContent.h"
#include "PlexonLayout.h"
#include "PlexonPalette.h"
#include "ProcessingButton.h"

// The single place where the editor's appearance is decided: the embedded font, the palette, a
// few changed JUCE drawing routines, and one interface per own widget whose set-up operations
// install images, frame counts, fonts, colours, positions and sizes. One instance per window
// size: variant 0 is 700 x 648, variant 1 is 900 x 833; any other variant has every size,
// position and font height 0 and loads no image. Message thread only.
class PlexonLookAndFeel : public juce::LookAndFeel_V4,
                          public ProcessingButton::LookAndFeelMethods,
                          public PlexonEditorContent::LookAndFeelMethods,
                          public ImageSlider::LookAndFeelMethods,
                          public InfoPopup::LookAndFeelMethods,
                          public PlexonEditor::LookAndFeelMethods,
                          public CustomHyperlinkButton::LookAndFeelMethods,
                          public IntroductionOverlay::LookAndFeelMethods
{
public:
    // The palette's colours this class draws with (ARGB).
    static constexpr juce::uint32 surfaceColour = PlexonPalette::surface;
    static constexpr juce::uint32 dimTextColour = PlexonPalette::dimText;
    static constexpr juce::uint32 brightTextColour = PlexonPalette::brightText;
    static constexpr juce::uint32 backdropColour = PlexonPalette::backdrop;

    explicit PlexonLookAndFeel(int sizeVariant);

    int getSizeVariant() const noexcept { return sizeVariant; }
    const juce::Font& getFont() const noexcept { return font; }

    // Changed JUCE drawing.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;
    void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    juce::Font getSliderPopupFont(juce::Slider& slider) override;
    int getSliderPopupPlacement(juce::Slider& slider) override;
    // Paints a HiDpiImageButton's doubled image on high-density displays.
    void drawImageButton(juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
                         const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button) override;

    // PlexonEditor
    std::pair<int, int> getEditorSize() override;

    // PlexonEditorContent
    void setupInfoButton(HiDpiImageButton& button) override;
    void setupHighResolutionButton(HiDpiImageButton& button) override;
    void setupZoomButton(HiDpiImageButton& button) override;
    void setupMatchLoudnessButton(HiDpiImageButton& button) override;
    void setupLoudnessReadout(juce::Label& label) override;
    juce::Colour getLoudnessReadoutColour(bool live) override;
    void setupGainKnob(ImageSlider& slider, bool isInput) override;
    void setupLedMeter(ImageStrip& strip) override;
    void setupWebsiteLink(CustomHyperlinkButton& link) override;
    void setupInfoPopup(InfoPopup& popup) override;

    // ImageSlider
    juce::Rectangle<int> getValueEntryBounds(ImageSlider& slider, juce::Label& entry, juce::Point<float> offset) override;
    juce::Font getValueEntryFont(ImageSlider& slider) override;

    // ProcessingButton
    void setupProcessingButton(ProcessingButton& button) override;
    juce::Rectangle<int> getButtonArea() override;

    // IntroductionOverlay
    void createIntroductionSteps(IntroductionOverlay& introduction) override;

    // InfoPopup
    void setupInfoPopupEditor(InfoPopup& popup) override;
    juce::Colour getBackdropColour() override;
    void setupArrangedButton(juce::Button& button) override;

    // CustomHyperlinkButton
    juce::Font getLinkFont(CustomHyperlinkButton& link) override;
    juce::Colour getLinkColour(CustomHyperlinkButton& link, bool isOver, bool isDown) override;

    // The embedded image "<name>_<variant>.png" of this size variant; null for other variants.
    juce::Image getImage(const char* name) const;
    // The same picture drawn at twice the pixels in each direction, "<name>_<variant>_2x.png",
    // for high-density displays; null for other variants.
    juce::Image getDoubledImage(const char* name) const;

    // The info box's text lines, top to bottom.
    std::vector<InfoPopup::Line> getInfoPopupLines() const;

private:
    static juce::Image loadImage(int variant, const char* name, const char* suffix);
    // getDoubledImage(name), decoded when first painted.
    LazyImage getLazyDoubledImage(const char* name) const;
    void setupTwoFrameButton(HiDpiImageButton& button, const char* imageName, const PlexonLayoutRect& place);

    const int sizeVariant;
    const PlexonLayout& layout;
    juce::Font font;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlexonLookAndFeel)
};
