/*
 * Implements the editor's look and feel for one window size. The constructor loads the embedded
 * Roboto Light typeface and sets JUCE colour ids from the palette, and every set-up method takes
 * positions and font heights from the PlexonLayout chosen for the variant. Images come from the
 * embedded resources named "<name>_<variant><suffix>" and are decoded through JUCE's ImageCache.
 * Doubled images are wrapped in LazyImage closures that hold only the variant and resource name.
 * The drawing overrides look at component names ("AUTOARRANGE", "InfoPopupEditor",
 * "SliderValueEntry") so that only the plugin's own widgets are restyled.
 */
#include "PlexonLookAndFeel.h"

#include "PixelDensity.h"
#include "PlexonBinaryData.h"

#include <cmath>

namespace
{
// Height of the font member itself; every other use in this file asks for a layout height through
// withHeight, so only the info box editor is drawn at this size.
constexpr float baseFontHeight = 14.0f;
// The web link is measured at this height in both sizes, so both use the same width.
constexpr float linkMeasureHeight = 14.0f;
// Added to the measured text width, so the link's clickable bounds are wider than its text.
constexpr int linkPadding = 20;
// Fixed pixel width of a knob's value entry, centred on the knob by getValueEntryBounds.
constexpr int valueEntryWidth = 90;
// Added to the entry font's height, and the sum is rounded up to give the entry's height.
constexpr float valueEntryPadding = 10.0f;
constexpr float valueEntryGap = 20.0f; // from the knob's lower edge to the entry's centre, pixels
// Number of intro_step images that createIntroductionSteps adds; it has the same value as
// PlexonLayout::introductionSteps but does not refer to it.
constexpr int introductionSteps = 4;

// Used as the overlay colour for image buttons, so their images draw untinted, and to hide the
// outlines of bubbles and the info box editor.
const juce::Colour transparentWhite = juce::Colours::white.withAlpha(0.0f);

// Ends of the embedded images' resource names after "<name>_<variant>".
constexpr const char* plainSuffix = "_png";
// For example, getDoubledImage("knob_input") in variant 1 asks for the resource
// "knob_input_1_2x_png".
constexpr const char* doubledSuffix = "_2x_png";
} // namespace

// layout refers to one of the static tables in PlexonLayout::forVariant, so the reference stays
// valid for this object's whole life; an unknown variant gets the all-zero table.
PlexonLookAndFeel::PlexonLookAndFeel(int variant)
    : sizeVariant(variant), layout(PlexonLayout::forVariant(variant))
{
    auto typeface = juce::Typeface::createSystemTypefaceFor(PlexonBinaryData::RobotoLight_ttf,
                                                           static_cast<size_t>(PlexonBinaryData::RobotoLight_ttfSize));
    // If the embedded font data cannot be turned into a typeface, a default font of the same base
    // height is used, so text still draws.
    font = typeface != nullptr ? juce::Font(typeface).withHeight(baseFontHeight) : juce::Font(baseFontHeight);

    // Text uses the dim and bright palette entries and backgrounds use the surface colour, so
    // alert windows, text buttons, tooltips, value bubbles and text editors match the plugin's
    // widgets.
    setColour(juce::AlertWindow::textColourId, juce::Colour(dimTextColour));
    setColour(juce::TextButton::textColourOffId, juce::Colour(dimTextColour));
    setColour(juce::TextButton::textColourOnId, juce::Colour(brightTextColour));
    setColour(juce::TooltipWindow::textColourId, juce::Colour(brightTextColour));
    setColour(juce::BubbleComponent::outlineColourId, transparentWhite);
    setColour(juce::BubbleComponent::backgroundColourId, juce::Colour(surfaceColour));
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(surfaceColour));
    setColour(juce::AlertWindow::backgroundColourId, juce::Colour(surfaceColour));
    setColour(juce::TextButton::buttonColourId, juce::Colour(surfaceColour));
    setColour(juce::CaretComponent::caretColourId, juce::Colour(brightTextColour));
    setColour(juce::Label::backgroundWhenEditingColourId, juce::Colour(surfaceColour));
}

juce::Image PlexonLookAndFeel::getImage(const char* name) const
{
    return loadImage(sizeVariant, name, plainSuffix);
}

juce::Image PlexonLookAndFeel::getDoubledImage(const char* name) const
{
    return loadImage(sizeVariant, name, doubledSuffix);
}

LazyImage PlexonLookAndFeel::getLazyDoubledImage(const char* name) const
{
    // Captures no look and feel: a control may outlive the one that set it up.
    return LazyImage([variant = sizeVariant, resource = juce::String(name)]
                     { return loadImage(variant, resource.toRawUTF8(), doubledSuffix); });
}

// Builds the resource name, looks it up in the embedded data and decodes it. For example,
// "led_meter" in variant 0 with plainSuffix gives "led_meter_0_png".
juce::Image PlexonLookAndFeel::loadImage(int variant, const char* name, const char* suffix)
{
    // Checked before any name is built: variants outside the layout table get a null image,
    // matching their all-zero layout.
    if (variant != 0 && variant != 1)
        return {};
    const juce::String resourceName = juce::String(name) + "_" + juce::String(variant) + suffix;
    int size = 0;
    const char* data = PlexonBinaryData::getNamedResource(resourceName.toRawUTF8(), size);
    // A missing resource also gives a null image; callers then work with zero sizes, for example a
    // 0 x 0 knob in setupGainKnob.
    if (data == nullptr)
        return {};
    return juce::ImageCache::getFromMemory(data, size);
}

void PlexonLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Buttons named with "AUTOARRANGE", such as the content's website, manual and introduction
    // buttons, get no background drawn; all other buttons keep the JUCE V4 background.
    if (button.getName().contains("AUTOARRANGE"))
        return;
    juce::LookAndFeel_V4::drawButtonBackground(g, button, backgroundColour, shouldDrawButtonAsHighlighted,
                                               shouldDrawButtonAsDown);
}

juce::Font PlexonLookAndFeel::getTextButtonFont(juce::TextButton&, int)
{
    return getAlertWindowFont();
}

juce::Font PlexonLookAndFeel::getAlertWindowTitleFont()
{
    return getAlertWindowFont();
}

juce::Font PlexonLookAndFeel::getAlertWindowMessageFont()
{
    return getAlertWindowFont();
}

juce::Font PlexonLookAndFeel::getAlertWindowFont()
{
    return font.withHeight(layout.alertFontHeight);
}

void PlexonLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Only the info box editor and the knob value entries get a rounded fill with
    // layout.cornerSize; every other text editor keeps the JUCE V4 fill.
    if (editor.getName() == "InfoPopupEditor" || editor.getName().startsWith("SliderValueEntry"))
    {
        g.setColour(editor.findColour(juce::TextEditor::backgroundColourId));
        g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), layout.cornerSize);
        return;
    }
    juce::LookAndFeel_V4::fillTextEditorBackground(g, width, height, editor);
}

void PlexonLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    if (!editor.getName().startsWith("SliderValueEntry"))
    {
        juce::LookAndFeel_V4::drawTextEditorOutline(g, width, height, editor);
        return;
    }
    // A disabled value entry gets no outline at all.
    if (!editor.isEnabled())
        return;

    const auto area = juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    // A focused, editable entry gets the focused outline colour at 2 px; otherwise it gets the
    // plain outline colour at 1 px. Both are rounded like the background.
    if (editor.hasKeyboardFocus(true) && !editor.isReadOnly())
    {
        g.setColour(editor.findColour(juce::TextEditor::focusedOutlineColourId));
        g.drawRoundedRectangle(area, layout.cornerSize, 2.0f);
    }
    else
    {
        g.setColour(editor.findColour(juce::TextEditor::outlineColourId));
        g.drawRoundedRectangle(area, layout.cornerSize, 1.0f);
    }
}

juce::Font PlexonLookAndFeel::getSliderPopupFont(juce::Slider&)
{
    return font.withHeight(layout.smallFontHeight);
}

int PlexonLookAndFeel::getSliderPopupPlacement(juce::Slider&)
{
    return juce::BubbleComponent::below;
}

void PlexonLookAndFeel::drawImageButton(juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW,
                                        int imageH, const juce::Colour& overlayColour, float imageOpacity,
                                        juce::ImageButton& button)
{
    auto* hiDpi = dynamic_cast<HiDpiImageButton*>(&button);
    // A doubled image is only looked for when the button is a HiDpiImageButton, JUCE passes an
    // image, and PixelDensity reports a high-density context.
    if (hiDpi != nullptr && image != nullptr && PixelDensity::prefersDoubledImages(g))
    {
        auto doubled = hiDpi->getDoubledImageFor(*image);
        if (doubled.isValid())
        {
            // Stretched into the same rectangle: one image pixel per device pixel.
            juce::LookAndFeel_V4::drawImageButton(g, &doubled, imageX, imageY, imageW, imageH, overlayColour,
                                                  imageOpacity, button);
            return;
        }
    }
    // Reached for other image buttons, for normal density, for a null image, or when no valid
    // doubled image matches the frame.
    juce::LookAndFeel_V4::drawImageButton(g, image, imageX, imageY, imageW, imageH, overlayColour, imageOpacity,
                                          button);
}

std::pair<int, int> PlexonLookAndFeel::getEditorSize()
{
    return {layout.editorWidth, layout.editorHeight};
}

namespace
{
// The upper (normal) and lower (on) halves of a two-frame strip; null halves of a null strip.
std::pair<juce::Image, juce::Image> splitTwoFrames(const juce::Image& strip)
{
    if (!strip.isValid())
        return {};
    // Integer halving means an odd height leaves its last row out of both halves; for example,
    // height 61 gives two 30-row halves starting at rows 0 and 30.
    const int halfHeight = strip.getHeight() / 2;
    return {strip.getClippedImage({0, 0, strip.getWidth(), halfHeight}),
            strip.getClippedImage({0, halfHeight, strip.getWidth(), halfHeight})};
}
} // namespace

void PlexonLookAndFeel::setupTwoFrameButton(HiDpiImageButton& button, const char* imageName,
                                            const PlexonLayoutRect& place)
{
    const auto [upper, lower] = splitTwoFrames(getImage(imageName));
    // Normal and hover show the upper frame and down shows the lower one; JUCE's ImageButton also
    // shows the down image while the button is toggled on. The first flag sizes the button to the
    // image.
    button.setImages(true, false, true, upper, 1.0f, transparentWhite, upper, 1.0f, transparentWhite, lower, 1.0f,
                     transparentWhite);
    // Each lazy half reloads the whole doubled strip when first needed and splits it the same way
    // as the plain strip, so both halves line up with their plain frames.
    const auto doubledHalf = [variant = sizeVariant, resource = juce::String(imageName)](bool lowerHalf)
    {
        return LazyImage([variant, resource, lowerHalf]
        {
            const auto halves = splitTwoFrames(loadImage(variant, resource.toRawUTF8(), doubledSuffix));
            return lowerHalf ? halves.second : halves.first;
        });
    };
    button.setDoubledImages(doubledHalf(false), doubledHalf(false), doubledHalf(true));
    // Only the top-left corner comes from place; width and height follow the image set above.
    button.setTopLeftPosition(place.x, place.y);
}

void PlexonLookAndFeel::setupInfoButton(HiDpiImageButton& button)
{
    setupTwoFrameButton(button, "button_info", layout.infoButton);
}

void PlexonLookAndFeel::setupHighResolutionButton(HiDpiImageButton& button)
{
    setupTwoFrameButton(button, "button_highres", layout.highResolutionButton);
}

void PlexonLookAndFeel::setupZoomButton(HiDpiImageButton& button)
{
    setupTwoFrameButton(button, "button_zoom", layout.zoomButton);
    // The zoom button shows on exactly when this is the large variant; dontSendNotification keeps
    // this from running the button's click handling.
    button.setToggleState(sizeVariant == 1, juce::dontSendNotification);
}

void PlexonLookAndFeel::setupMatchLoudnessButton(HiDpiImageButton& button)
{
    setupTwoFrameButton(button, "button_match", layout.matchLoudnessButton);
}

void PlexonLookAndFeel::setupLoudnessReadout(juce::Label& label)
{
    const auto& area = layout.loudnessReadout;
    label.setFont(font.withHeight(layout.smallFontHeight));
    label.setJustificationType(juce::Justification::centredRight);
    label.setBorderSize({});
    label.setBounds(area.x, area.y, area.width, area.height);
}

juce::Colour PlexonLookAndFeel::getLoudnessReadoutColour(bool live)
{
    return juce::Colour(live ? brightTextColour : dimTextColour);
}

void PlexonLookAndFeel::setupGainKnob(ImageSlider& slider, bool isInput)
{
    const auto image = getImage(isInput ? "knob_input" : "knob_output");
    const PlexonLayoutRect& place = isInput ? layout.inputGainKnob : layout.outputGainKnob;

    slider.image = image;
    slider.doubledImage = getLazyDoubledImage(isInput ? "knob_input" : "knob_output");
    slider.vertical = true;
    slider.numFrames = PlexonLayout::knobFrames;
    // The knob is one frame of a vertical strip of 85 frames; for example, a strip 45 wide and
    // 3825 high gives a 45 x 45 knob.
    const int frameHeight = image.getHeight() / PlexonLayout::knobFrames;
    slider.setBounds(place.x, place.y, image.getWidth(), frameHeight);

    // The popup hangs on the knob's top-level component and hides 2000 ms after the last change;
    // if the knob has no parent yet, the knob itself is the top level.
    slider.setPopupDisplayEnabled(true, true, slider.getTopLevelComponent(), 2000);

    const juce::String prefix = isInput ? "In: " : "Out: ";
    // For example, an input value of -3.5 shows as "In: -3.50 dB".
    slider.textFromValueFunction = [prefix](double value) { return prefix + juce::String(value, 2) + " " + "dB"; };

    slider.valueEntryEnabled = true;
    slider.valueEntryParent = nullptr;
    // The entry's centre is half a frame plus the gap below the knob's centre, for example 45 / 2
    // + 20 = 42.5 pixels for a 45-pixel frame.
    slider.valueEntryOffset = {0.0f, static_cast<float>(frameHeight) * 0.5f + valueEntryGap};
}

void PlexonLookAndFeel::setupLedMeter(ImageStrip& strip)
{
    const auto image = getImage("led_meter");
    strip.image = image;
    strip.doubledImage = getLazyDoubledImage("led_meter");
    strip.vertical = true;
    strip.numFrames = PlexonLayout::ledFrames;
    // Only the position comes from layout.ledFrame; the bounds cover the whole image strip, all 24
    // frames.
    strip.setBounds(layout.ledFrame.x, layout.ledFrame.y, image.getWidth(), image.getHeight());
}

void PlexonLookAndFeel::setupWebsiteLink(CustomHyperlinkButton& link)
{
    // Measured at the same height in both variants, padded, then centred; text 80 pixels wide
    // gives a 100-pixel link at x = (700 - 100) / 2 = 300 in variant 0.
    const int width = static_cast<int>(std::ceil(font.withHeight(linkMeasureHeight).getStringWidthFloat(link.getButtonText())))
                      + linkPadding;
    link.setBounds((layout.editorWidth - width) / 2, layout.websiteLinkY, width, layout.websiteLinkHeight);
    link.repaint();
}

std::vector<InfoPopup::Line> PlexonLookAndFeel::getInfoPopupLines() const
{
    const float plain = layout.smallFontHeight;
    // The empty strings give blank lines at the body height; only the product name uses the title
    // height.
    return {
        {"", plain},
        {"", plain},
        {"Marvane Audio", plain},
        {"Marvane Plexon", layout.titleFontHeight},
        {std::string("v") + PLEXON_VERSION, plain},
        {"", plain},
        {"MATCH compares on and off at equal loudness.", plain},
        {"", plain},
    };
}

void PlexonLookAndFeel::setupInfoPopup(InfoPopup& popup)
{
    popup.setLines(getInfoPopupLines(), layout.infoPopupMarginX, layout.infoPopupMarginY);
}

juce::Rectangle<int> PlexonLookAndFeel::getValueEntryBounds(ImageSlider& slider, juce::Label& entry,
                                                            juce::Point<float> offset)
{
    // Centres a fixed-width entry on the knob, then shifts it by offset. For a 45-pixel knob at
    // (266, 463), an 11.34 font and offset (0, 42.5), height = ceil(21.34) = 22, x = 22 + 266 - 45
    // = 243 and y = int(42.5 + 463 + 22 - 11) = 516.
    const int entryHeight = static_cast<int>(std::ceil(entry.getFont().getHeight() + valueEntryPadding));
    const int x = static_cast<int>(static_cast<float>(slider.getWidth() / 2 + slider.getX() - valueEntryWidth / 2)
                                   + offset.x);
    const int y = static_cast<int>(offset.y
                                   + static_cast<float>(slider.getY() + slider.getHeight() / 2 - entryHeight / 2));
    return {x, y, valueEntryWidth, entryHeight};
}

juce::Font PlexonLookAndFeel::getValueEntryFont(ImageSlider& slider)
{
    return getSliderPopupFont(slider);
}

void PlexonLookAndFeel::setupProcessingButton(ProcessingButton& button)
{
    const auto off = getImage("background_off");
    const auto on = getImage("background_on");
    // The first flag is false, so the window-sized button is not resized to its image. Normal and
    // hover use the off background, and the down or toggled-on state uses the on background.
    button.setImages(false, false, true, off, 1.0f, transparentWhite, off, 1.0f, transparentWhite, on, 1.0f,
                     transparentWhite);
    button.setDoubledImages(getLazyDoubledImage("background_off"), getLazyDoubledImage("background_off"),
                            getLazyDoubledImage("background_on"));
}

juce::Rectangle<int> PlexonLookAndFeel::getButtonArea()
{
    const auto& area = layout.processingButtonArea;
    return {area.x, area.y, area.width, area.height};
}

void PlexonLookAndFeel::createIntroductionSteps(IntroductionOverlay& introduction)
{
    // Steps are added in order from intro_step1 to intro_step4, each with its plain image and a
    // lazily decoded doubled image.
    for (int step = 1; step <= introductionSteps; ++step)
    {
        const juce::String name = "intro_step" + juce::String(step);
        introduction.addStep(std::make_unique<IntroductionOverlay::Step>(introduction, getImage(name.toRawUTF8()),
                                                                         getLazyDoubledImage(name.toRawUTF8())));
    }
}

void PlexonLookAndFeel::setupInfoPopupEditor(InfoPopup& popup)
{
    // The base-height font and a transparent outline, together with the rounded fill in
    // fillTextEditorBackground, make the info box editor a plain rounded surface panel.
    popup.editor.setFont(font);
    popup.editor.setColour(juce::TextEditor::textColourId, juce::Colour(dimTextColour));
    popup.editor.setColour(juce::TextEditor::outlineColourId, transparentWhite);
}

juce::Colour PlexonLookAndFeel::getBackdropColour()
{
    return juce::Colour(backdropColour);
}

void PlexonLookAndFeel::setupArrangedButton(juce::Button& button)
{
    // Only the height changes: ceil(15.79) = 16 pixels in variant 0 and ceil(19.67) = 20 in
    // variant 1; the width is kept.
    button.setSize(button.getWidth(), static_cast<int>(std::ceil(layout.arrangedButtonTextHeight)));
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(dimTextColour));
    button.setColour(juce::TextButton::textColourOnId, juce::Colour(brightTextColour));
}

juce::Font PlexonLookAndFeel::getLinkFont(CustomHyperlinkButton&)
{
    return font.withHeight(layout.linkFontHeight);
}

juce::Colour PlexonLookAndFeel::getLinkColour(CustomHyperlinkButton&, bool isOver, bool isDown)
{
    // Bright while the mouse is over or pressing the link, dim otherwise.
    return juce::Colour(isOver || isDown ? brightTextColour : dimTextColour);
}
