/*
 * Exercises PlexonLookAndFeel at size variants 0 and 1, where variant 1 is the large size. It
 * covers the embedded PNG images and their doubled copies, the fonts and link colours, the bounds
 * that the setup methods give to controls, and the pictures those controls paint. Many tests
 * attach the look-and-feel with setLookAndFeel and call a setup method. They then compare bounds,
 * text or rendered pixels against values from PlexonLayout::forVariant or the images, and detach
 * the look-and-feel before the test ends. Rendering goes through render, a snapshot at scale 1,
 * except in the doubled-image test, which snapshots at scale 2.
 */
#include "EditorTestSupport.h"
#include "PlexonBinaryData.h"
#include "PlexonLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using EditorTestSupport::layoutBounds;

namespace
{
// Expected pixel size of one embedded image, indexed by size variant: index 0 for variant 0 and
// index 1 for variant 1.
struct ImageSpec
{
    // Base name; the resource name appends the variant and "_png", e.g. "knob_input_1_png".
    const char* name;
    // The knob heights are 85 times their widths (45 × 85 = 3825), tall vertical strips that the
    // doubled-image test cuts into frames.
    int width[2];
    int height[2];
};

// Sizes and frame layouts of the embedded images, per size variant.
const ImageSpec imageSpecs[] = {
    {"background_off", {700, 900}, {648, 833}}, {"background_on", {700, 900}, {648, 833}},
    {"button_info", {37, 47}, {60, 76}},        {"button_highres", {52, 65}, {60, 76}},
    {"button_zoom", {51, 65}, {60, 76}},        {"button_match", {52, 65}, {60, 76}},
    {"knob_input", {45, 57}, {3825, 4845}},     {"knob_output", {45, 57}, {3825, 4845}},
    {"led_meter", {32, 41}, {696, 888}},
    {"intro_step1", {700, 900}, {648, 833}},    {"intro_step2", {700, 900}, {648, 833}},
    {"intro_step3", {700, 900}, {648, 833}},    {"intro_step4", {700, 900}, {648, 833}},
};

// Builds a synthetic event from the main mouse source at (0, 0), with pressure 1, one click and no
// drag, and with the component as both event and originating component, so mouseEnter can be
// called directly without a real pointer.
juce::MouseEvent eventFor(juce::Component& component)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, juce::Time(), {}, juce::Time(), 1, false);
}

// Paints the component and its children into an image of its local bounds at scale 1, so image
// pixel (x, y) is component pixel (x, y).
juce::Image render(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}
} // namespace

// Each of the two variants walks all 13 specs, so count must reach 2 × 13 = 26.
TEST(PlexonLookAndFeel, EmbedsTwentySixRgbaImagesOfTheExactSizesPlainAndDoubled)
{
    int count = 0;
    for (int variant = 0; variant < 2; ++variant)
    {
        PlexonLookAndFeel lookAndFeel(variant);
        for (const auto& spec : imageSpecs)
        {
            SCOPED_TRACE(testing::Message() << spec.name << " variant " << variant);
            const juce::String resource = juce::String(spec.name) + "_" + juce::String(variant) + "_png";
            int size = 0;
            // The resource is looked up by the built name, and size receives its length in bytes.
            const auto* data = reinterpret_cast<const unsigned char*>(
                PlexonBinaryData::getNamedResource(resource.toRawUTF8(), size));
            ASSERT_NE(data, nullptr);
            // A PNG's 8-byte signature plus its 25-byte IHDR chunk take 33 bytes; requiring more
            // ensures the header bytes read below exist.
            ASSERT_GT(size, 33);
            // In the PNG header, byte 24 is the bit depth and byte 25 the colour type, where 6
            // means RGB with alpha.
            EXPECT_EQ(data[24], 8) << "bit depth";
            EXPECT_EQ(data[25], 6) << "colour type RGBA";

            const auto image = lookAndFeel.getImage(spec.name);
            ASSERT_TRUE(image.isValid());
            EXPECT_EQ(image.getWidth(), spec.width[variant]);
            EXPECT_EQ(image.getHeight(), spec.height[variant]);
            // The doubled image must be ARGB and exactly twice each side; e.g. knob_input at
            // variant 1 is 57 × 4845, so doubled it is 114 × 9690.
            const auto doubled = lookAndFeel.getDoubledImage(spec.name);
            ASSERT_TRUE(doubled.isValid());
            EXPECT_EQ(doubled.getFormat(), juce::Image::ARGB);
            EXPECT_EQ(doubled.getWidth(), 2 * spec.width[variant]);
            EXPECT_EQ(doubled.getHeight(), 2 * spec.height[variant]);
            ++count;
        }
    }
    EXPECT_EQ(count, 26);
    // Variant 2 is neither size, so both lookups must give null images.
    EXPECT_TRUE(PlexonLookAndFeel(2).getImage("background_off").isNull()) << "other variants load nothing";
    EXPECT_TRUE(PlexonLookAndFeel(2).getDoubledImage("background_off").isNull());
}

TEST(PlexonLookAndFeel, UsesTheEmbeddedRobotoLight)
{
    PlexonLookAndFeel lookAndFeel(0);
    const auto font = lookAndFeel.getFont();
    EXPECT_EQ(font.getTypefaceName(), "Roboto");
    EXPECT_EQ(font.getTypefaceStyle(), "Light");
    EXPECT_FLOAT_EQ(font.getHeight(), 14.0f);
    EXPECT_FLOAT_EQ(lookAndFeel.getAlertWindowFont().getHeight(), 12.79f);
    EXPECT_FLOAT_EQ(PlexonLookAndFeel(1).getAlertWindowFont().getHeight(), 16.67f);
    // The title font uses the same embedded typeface as the body font.
    EXPECT_EQ(lookAndFeel.getAlertWindowTitleFont().getTypefaceName(), "Roboto");
}

TEST(PlexonLookAndFeel, ValueEntryBoundsMatchTheWorkedCases)
{
    struct Case
    {
        int variant;
        juce::Rectangle<int> slider;
        juce::Rectangle<int> entry;
    };
    // Each case pairs the knob bounds from the layout with entry bounds worked out for that
    // variant.
    const Case cases[] = {
        {0, layoutBounds(PlexonLayout::forVariant(0).inputGainKnob), {243, 516, 90, 22}},
        {1, layoutBounds(PlexonLayout::forVariant(1).inputGainKnob), {325, 660, 90, 25}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.variant);
        PlexonLookAndFeel lookAndFeel(c.variant);
        // The parent is large enough for the knob bounds of either layout.
        juce::Component parent;
        parent.setSize(1000, 1000);
        ImageSlider slider("inGain");
        parent.addAndMakeVisible(slider);
        slider.setLookAndFeel(&lookAndFeel);
        lookAndFeel.setupGainKnob(slider, true);
        EXPECT_EQ(slider.getBounds(), c.slider);
        ASSERT_NE(slider.getValueEntry(), nullptr);
        // The entry bounds are computed from the slider, its value-entry editor and the slider's
        // offset; both cases expect a 90-wide box, 22 high at variant 0 and 25 at variant 1.
        EXPECT_EQ(lookAndFeel.getValueEntryBounds(slider, *slider.getValueEntry(), slider.valueEntryOffset), c.entry);
        // Detached before the slider and the look-and-feel go out of scope.
        slider.setLookAndFeel(nullptr);
    }
}

TEST(PlexonLookAndFeel, GainKnobTextsHaveTheirPrefixAndTwoDecimals)
{
    PlexonLookAndFeel lookAndFeel(0);
    ImageSlider in("inGain");
    ImageSlider out("outGain");
    in.setRange(-24.0, 24.0, 0.0);
    out.setRange(-24.0, 24.0, 0.0);
    lookAndFeel.setupGainKnob(in, true);
    lookAndFeel.setupGainKnob(out, false);
    // Values are rounded to two decimals, not truncated: 1.234 gives 1.23 and -3.456 gives -3.46.
    // The "In: " or "Out: " prefix follows the bool passed to setupGainKnob.
    EXPECT_EQ(in.getTextFromValue(0.0), "In: 0.00 dB");
    EXPECT_EQ(in.getTextFromValue(1.234), "In: 1.23 dB");
    EXPECT_EQ(out.getTextFromValue(-3.456), "Out: -3.46 dB");
    EXPECT_EQ(out.getTextFromValue(24.0), "Out: 24.00 dB");
}

TEST(PlexonLookAndFeel, TwoFrameButtonsShowTheLowerFrameWhileOn)
{
    PlexonLookAndFeel lookAndFeel(1);
    HiDpiImageButton zoom;
    int clicks = 0;
    // clicks counts onClick calls, showing that setup sets the toggle state without firing a
    // click.
    zoom.onClick = [&] { ++clicks; };
    lookAndFeel.setupZoomButton(zoom);
    const auto zoomBounds = layoutBounds(PlexonLayout::forVariant(1).zoomButton);
    EXPECT_EQ(zoom.getBounds(), zoomBounds);
    EXPECT_TRUE(zoom.getToggleState()) << "the large size shows the zoom button on";
    EXPECT_EQ(clicks, 0);

    // The zoom strip holds two frames stacked vertically, each the size of the button: the upper
    // one is expected while off, the lower one while on.
    const auto strip = lookAndFeel.getImage("button_zoom");
    const int width = zoomBounds.getWidth(), height = zoomBounds.getHeight();
    const auto upper = strip.getClippedImage({0, 0, width, height});
    const auto lower = strip.getClippedImage({0, height, width, height});
    const auto on = render(zoom);
    zoom.setToggleState(false, juce::dontSendNotification);
    const auto off = render(zoom);
    // Samples every third pixel along both axes.
    for (int y = 0; y < height; y += 3)
        for (int x = 0; x < width; x += 3)
        {
            ASSERT_EQ(on.getPixelAt(x, y), lower.getPixelAt(x, y)) << x << "," << y;
            ASSERT_EQ(off.getPixelAt(x, y), upper.getPixelAt(x, y)) << x << "," << y;
        }

    // Setting up the same button with variant 0 turns its toggle back off.
    PlexonLookAndFeel normal(0);
    normal.setupZoomButton(zoom);
    EXPECT_FALSE(zoom.getToggleState());
    HiDpiImageButton info;
    HiDpiImageButton highResolution;
    normal.setupInfoButton(info);
    normal.setupHighResolutionButton(highResolution);
    EXPECT_EQ(info.getBounds(), layoutBounds(PlexonLayout::forVariant(0).infoButton));
    EXPECT_EQ(highResolution.getBounds(), layoutBounds(PlexonLayout::forVariant(0).highResolutionButton));
}

TEST(PlexonLookAndFeel, WebsiteLinkIsCentredWithTheSameWidthInBothSizes)
{
    CustomHyperlinkButton link("Visit Website", juce::URL("https://example.com"));
    PlexonLookAndFeel normal(0);
    PlexonLookAndFeel large(1);
    normal.setupWebsiteLink(link);
    const auto small = link.getBounds();
    // The same link is set up twice, and its bounds are read after each call.
    large.setupWebsiteLink(link);
    const auto big = link.getBounds();

    EXPECT_EQ(small.getWidth(), big.getWidth());
    // A width above 20 rules out the two widths matching only because both are empty.
    EXPECT_GT(small.getWidth(), 20);
    const auto& normalLayout = PlexonLayout::forVariant(0);
    const auto& largeLayout = PlexonLayout::forVariant(1);
    EXPECT_EQ(small.getY(), normalLayout.websiteLinkY);
    EXPECT_EQ(small.getHeight(), normalLayout.websiteLinkHeight);
    EXPECT_EQ(big.getY(), largeLayout.websiteLinkY);
    EXPECT_EQ(big.getHeight(), largeLayout.websiteLinkHeight);
    // Centred means the gap on the left equals the gap on the right, so 2·x + width equals the
    // editor width, allowing 1 pixel for an odd remainder. E.g. an editor 700 wide and a link 101
    // wide give x 299, and 2·299 + 101 = 699.
    EXPECT_LE(std::abs(small.getX() * 2 + small.getWidth() - normalLayout.editorWidth), 1);
    EXPECT_LE(std::abs(big.getX() * 2 + big.getWidth() - largeLayout.editorWidth), 1);
}

TEST(PlexonLookAndFeel, LinkColoursFollowHoverAndPress)
{
    PlexonLookAndFeel lookAndFeel(0);
    CustomHyperlinkButton link("Visit Website", juce::URL("https://example.com"));
    // The idle colour is 0xFF8F8B89; setting either flag switches it to 0xFFDDDDDD.
    EXPECT_EQ(lookAndFeel.getLinkColour(link, false, false), juce::Colour(0xFF8F8B89));
    EXPECT_EQ(lookAndFeel.getLinkColour(link, true, false), juce::Colour(0xFFDDDDDD));
    EXPECT_EQ(lookAndFeel.getLinkColour(link, false, true), juce::Colour(0xFFDDDDDD));
    EXPECT_FLOAT_EQ(lookAndFeel.getLinkFont(link).getHeight(), 11.0f);
    EXPECT_FALSE(lookAndFeel.getLinkFont(link).isUnderlined());
}

TEST(PlexonLookAndFeel, ArrangedButtonsDrawOnlyTheirText)
{
    PlexonLookAndFeel lookAndFeel(0);
    // The "AUTOARRANGE_" name prefix selects text-only drawing; "plain" has the same text and
    // bounds for contrast.
    juce::TextButton arranged("AUTOARRANGE_ShowIntro");
    juce::TextButton plain("plain");
    for (auto* button : {&arranged, &plain})
    {
        button->setLookAndFeel(&lookAndFeel);
        button->setButtonText("Show Introduction");
        button->setBounds(0, 0, 200, 30);
        lookAndFeel.setupArrangedButton(*button);
        // setupArrangedButton brings both buttons from height 30 to 16, whatever their name.
        EXPECT_EQ(button->getHeight(), 16);
    }
    // Pixel (3, 8), near the left edge at mid-height, shows by its alpha whether a background was
    // filled.
    EXPECT_EQ(render(arranged).getPixelAt(3, 8).getAlpha(), 0) << "no background";
    EXPECT_GT(render(plain).getPixelAt(3, 8).getAlpha(), 0);
    // The button text uses height 12.79, the same as the variant-0 alert window font.
    EXPECT_FLOAT_EQ(lookAndFeel.getTextButtonFont(arranged, 16).getHeight(), 12.79f);
    EXPECT_EQ(arranged.findColour(juce::TextButton::textColourOffId), juce::Colour(0xFF8F8B89));
    EXPECT_EQ(arranged.findColour(juce::TextButton::textColourOnId), juce::Colour(0xFFDDDDDD));
    arranged.setLookAndFeel(nullptr);
    plain.setLookAndFeel(nullptr);
}

TEST(PlexonLookAndFeel, TextEditorsAreMatchedByName)
{
    PlexonLookAndFeel lookAndFeel(0);
    // Renders a 90 × 22 editor with the given name and outline colour, and detaches the
    // look-and-feel before the editor is destroyed.
    const auto renderEditor = [&](const char* name, juce::Colour outline)
    {
        juce::TextEditor editor(name);
        editor.setLookAndFeel(&lookAndFeel);
        editor.setColour(juce::TextEditor::outlineColourId, outline);
        editor.setBounds(0, 0, 90, 22);
        const auto image = render(editor);
        editor.setLookAndFeel(nullptr);
        return image;
    };

    // The top-left pixel lies outside a rounded fill (corner 4 px) and inside a square one.
    const auto noOutline = juce::Colours::transparentWhite;
    EXPECT_LT(renderEditor("InfoPopupEditor", noOutline).getPixelAt(0, 0).getAlpha(), 255);
    EXPECT_LT(renderEditor("SliderValueEntry", noOutline).getPixelAt(0, 0).getAlpha(), 255);
    // Any other name gets a square fill, so its corner pixel is fully opaque.
    EXPECT_EQ(renderEditor("other", noOutline).getPixelAt(0, 0).getAlpha(), 255);

    // The value entry's outline is rounded too; the info box keeps LookAndFeel_V4's square one.
    const auto entry = renderEditor("SliderValueEntry", juce::Colours::red);
    const auto info = renderEditor("InfoPopupEditor", juce::Colours::red);
    const auto corner = entry.getPixelAt(0, 0);
    // At the entry's corner the rounded outline leaves little red: red weighted by alpha stays
    // below 100, while at (45, 0), in the middle of the top edge, the outline is strongly red.
    EXPECT_LT(corner.getRed() * corner.getFloatAlpha(), 100.0f);
    EXPECT_GT(entry.getPixelAt(45, 0).getRed(), 100);
    // The info editor's square outline reaches the corner pixel.
    EXPECT_GT(info.getPixelAt(0, 0).getRed(), 100);
}

TEST(PlexonLookAndFeel, OtherSizeVariantsHaveNoSizes)
{
    PlexonLookAndFeel lookAndFeel(5);
    // Variant 5 is neither size, so the editor size, button area and alert font all come out empty
    // or minimal.
    EXPECT_EQ(lookAndFeel.getEditorSize(), std::make_pair(0, 0));
    EXPECT_EQ(lookAndFeel.getButtonArea(), juce::Rectangle<int>());
    EXPECT_LE(lookAndFeel.getAlertWindowFont().getHeight(), 0.1f) << "JUCE's smallest font height";
}

TEST(ProcessingButton, TakesClicksOnlyInsideItsButtonArea)
{
    struct Case
    {
        int variant;
        int x, y;
        bool hit;
    };
    // Both corners inside, and one pixel beyond each edge.
    std::vector<Case> cases;
    for (int variant : {0, 1})
    {
        // Right and bottom are exclusive in juce::Rectangle, so (right − 1, bottom − 1) is the
        // last pixel inside and (right, top) the first outside.
        const auto area = layoutBounds(PlexonLayout::forVariant(variant).processingButtonArea);
        const int left = area.getX(), top = area.getY(), right = area.getRight(), bottom = area.getBottom();
        cases.insert(cases.end(), {{variant, left, top, true},
                                   {variant, right - 1, bottom - 1, true},
                                   {variant, right, top, false},
                                   {variant, left, bottom, false},
                                   {variant, left - 1, top, false},
                                   {variant, left, top - 1, false}});
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "variant " << c.variant << " at " << c.x << "," << c.y);
        PlexonLookAndFeel lookAndFeel(c.variant);
        // No bounds are set, so a hit depends only on the area from the look-and-feel.
        ProcessingButton processingButton;
        processingButton.setLookAndFeel(&lookAndFeel);
        EXPECT_EQ(processingButton.hitTest(c.x, c.y), c.hit);
        processingButton.setLookAndFeel(nullptr);
    }

    // Without a look-and-feel, even a point such as (350, 460) is rejected.
    ProcessingButton withoutInterface;
    EXPECT_FALSE(withoutInterface.hitTest(350, 460));
}

TEST(ProcessingButton, ShowsTheProcessingOnPictureWhileToggledOn)
{
    PlexonLookAndFeel lookAndFeel(0);
    ProcessingButton processingButton;
    processingButton.setClickingTogglesState(true);
    processingButton.setLookAndFeel(&lookAndFeel);
    // 700 × 648 is the size of the variant-0 background images, so button pixels map one to one
    // onto the pictures.
    processingButton.setBounds(0, 0, 700, 648);

    const auto onPicture = lookAndFeel.getImage("background_on");
    const auto offPicture = lookAndFeel.getImage("background_off");
    const juce::Point<int> inButton(320, 462);
    // The two pictures must differ at (320, 462); otherwise the comparisons below could not tell
    // on from off.
    ASSERT_NE(onPicture.getPixelAt(inButton.x, inButton.y), offPicture.getPixelAt(inButton.x, inButton.y));

    EXPECT_EQ(render(processingButton).getPixelAt(inButton.x, inButton.y), offPicture.getPixelAt(inButton.x, inButton.y));
    processingButton.setToggleState(true, juce::dontSendNotification);
    EXPECT_EQ(render(processingButton).getPixelAt(inButton.x, inButton.y), onPicture.getPixelAt(inButton.x, inButton.y));
    processingButton.setLookAndFeel(nullptr);
}

// Where a window pixel covers two device pixels every picture comes from the doubled set, copied
// one to one, so JUCE scales nothing up.
TEST(PlexonLookAndFeel, ControlsPaintTheDoubledImagesAtTwoDevicePixelsPerWindowPixel)
{
    PlexonLookAndFeel lookAndFeel(1);
    // Cuts the 0-based frame index out of a vertical strip of numFrames equal-height frames. E.g.
    // frame 1 of the doubled variant-1 zoom strip, 130 × 152 in two frames, is the rectangle (0,
    // 76, 130, 76).
    const auto frameOf = [](const juce::Image& strip, int numFrames, int index)
    {
        const int frameHeight = strip.getHeight() / numFrames;
        return strip.getClippedImage({0, index * frameHeight, strip.getWidth(), frameHeight});
    };

    HiDpiImageButton zoom;
    lookAndFeel.setupZoomButton(zoom); // on in the large size: the lower frame
    ImageSlider knob("inGain");
    knob.setRange(-24.0, 24.0, 0.0);
    lookAndFeel.setupGainKnob(knob, true);
    // 12 lies three quarters of the way through −24 to 24, and the case expects frame 63 of the
    // knob strip.
    knob.setValue(12.0, juce::dontSendNotification);
    ImageStrip led("LED Meter");
    lookAndFeel.setupLedMeter(led);
    // The value is 15/23 of full scale, and the case expects LED frame 15.
    led.value = 15.0 / 23.0;
    ProcessingButton processing;
    processing.setLookAndFeel(&lookAndFeel);
    // 900 × 833 is the size of the variant-1 background images.
    processing.setBounds(0, 0, 900, 833);
    processing.setToggleState(true, juce::dontSendNotification);
    IntroductionOverlay introduction;
    lookAndFeel.createIntroductionSteps(introduction);
    // Step index 2 is the third step, which the case expects to paint intro_step3.
    auto& step = *introduction.getStep(2);
    step.setBounds(0, 0, 900, 833);

    struct Case
    {
        const char* what;
        juce::Component& component;
        juce::Image expected;
    };
    const Case cases[] = {
        {"two-frame button", zoom, frameOf(lookAndFeel.getDoubledImage("button_zoom"), 2, 1)},
        {"knob", knob, frameOf(lookAndFeel.getDoubledImage("knob_input"), PlexonLayout::knobFrames, 63)},
        {"LED", led, frameOf(lookAndFeel.getDoubledImage("led_meter"), PlexonLayout::ledFrames, 15)},
        {"on/off button", processing, lookAndFeel.getDoubledImage("background_on")},
        {"introduction step", step, lookAndFeel.getDoubledImage("intro_step3")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.component.setLookAndFeel(&lookAndFeel);
        // The LED's component is as tall as its strip; its frame is painted at the top.
        const juce::Rectangle<int> frameArea(c.expected.getWidth() / 2, c.expected.getHeight() / 2);
        // The component must cover the whole frame area, so the snapshot is not clipped.
        ASSERT_TRUE(c.component.getLocalBounds().contains(frameArea));
        const auto painted = c.component.createComponentSnapshot(frameArea, true, 2.0f);
        ASSERT_EQ(painted.getBounds(), c.expected.getBounds());
        int mismatches = 0;
        for (int y = 0; y < painted.getHeight(); y += 3)
            for (int x = 0; x < painted.getWidth(); x += 3)
                mismatches += painted.getPixelAt(x, y) != c.expected.getPixelAt(x, y) ? 1 : 0;
        EXPECT_EQ(mismatches, 0);
        c.component.setLookAndFeel(nullptr);
    }
}

TEST(IntroductionOverlayLookAndFeel, CreatesFourStepsFromTheIntroductionImages)
{
    for (int variant = 0; variant < 2; ++variant)
    {
        PlexonLookAndFeel lookAndFeel(variant);
        IntroductionOverlay introduction;
        lookAndFeel.createIntroductionSteps(introduction);
        ASSERT_EQ(introduction.getNumSteps(), 4);
        for (int i = 0; i < 4; ++i)
        {
            // Steps are numbered from 1 in the image names but from 0 in getStep.
            const auto expected = lookAndFeel.getImage(("intro_step" + std::to_string(i + 1)).c_str());
            // Equal pixel-data pointers show that each step holds the same image storage that
            // getImage returns, not a separate copy.
            EXPECT_EQ(introduction.getStep(i)->getImage().getPixelData(), expected.getPixelData());
        }
    }
}

TEST(HoverToggleButtonLookAndFeel, HoverLightsTheText)
{
    PlexonLookAndFeel lookAndFeel(0);
    HoverToggleButton button("AUTOARRANGE_VisitWebsite");
    button.setLookAndFeel(&lookAndFeel);
    button.setButtonText("Visit Website");
    button.setBounds(0, 0, 160, 16);
    // The name prefix and setupArrangedButton make the button draw text only, so the brightest
    // pixel belongs to the text.
    lookAndFeel.setupArrangedButton(button);

    // Scans every pixel for the largest brightness times alpha, so transparent pixels count as
    // dark.
    const auto brightest = [&]
    {
        const auto image = render(button);
        float best = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                best = std::max(best, image.getPixelAt(x, y).getBrightness() * image.getPixelAt(x, y).getFloatAlpha());
        return best;
    };
    const float idle = brightest();
    // The enter event is delivered directly, and it must raise the peak brightness by more than
    // 0.15.
    button.mouseEnter(eventFor(button));
    const float hovered = brightest();
    EXPECT_GT(hovered, idle + 0.15f);
    button.setLookAndFeel(nullptr);
}
