/*
 * Tests InfoPopup's layout of its text box and of the three buttons arranged inside it, at both
 * look-and-feel variants. Also covered: storing lines before the popup has a size, clearing the
 * text, and the dimmed backdrop. PopupFixture wires a PlexonLookAndFeel of the given variant and
 * the three HoverToggleButtons into the popup. Each layout test sets the popup's bounds before
 * setupInfoPopup, because lines set before a layout are only stored.
 */
#include "HoverToggleButton.h"
#include "InfoPopup.h"
#include "PlexonLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// A popup the size of the normal window with the three arranged buttons of the editor.
struct PopupFixture
{
    explicit PopupFixture(int variant = 0) : lookAndFeel(variant)
    {
        // The destructor detaches the look-and-feel again, so the popup holds no pointer to it
        // while the members are torn down.
        popup.setLookAndFeel(&lookAndFeel);
        popup.arrangeButtons = true;
        for (auto* button : {&visit, &manual, &intro})
            popup.addAndMakeVisible(*button);
    }
    ~PopupFixture() { popup.setLookAndFeel(nullptr); }

    // Declared before the popup, so it is constructed first and destroyed last.
    PlexonLookAndFeel lookAndFeel;
    InfoPopup popup;
    HoverToggleButton visit{"AUTOARRANGE_VisitWebsite"};
    HoverToggleButton manual{"AUTOARRANGE_OpenManual"};
    HoverToggleButton intro{"AUTOARRANGE_ShowIntro"};
};
} // namespace

TEST(InfoPopup, LaysOutTheTextBlockWithTheButtonsInside)
{
    PopupFixture f;
    f.popup.setBounds(0, 0, 700, 648);
    f.lookAndFeel.setupInfoPopup(f.popup);

    // 11.34 x 7 + 16.21, and 7 line gaps.
    EXPECT_NEAR(f.popup.getTextHeight(), 95.59f + 7.0f, 1e-4f);
    const auto box = f.popup.editor.getBounds();
    // 152 is the text height plus two 25-pixel margins (102.59 + 50, truncated). 48 is three
    // 16-pixel buttons.
    EXPECT_EQ(box.getHeight(), 152 + 48);
    // The width is the text width plus a 40-pixel marginX on each side, truncated to an int.
    EXPECT_EQ(box.getWidth(), static_cast<int>(80.0f + f.popup.getTextWidth()));
    // The box is centred in the 700 × 648 popup.
    EXPECT_EQ(box.getCentre(), juce::Point<int>(350, 324));

    // 127 is the 25-pixel top margin plus 102 pixels of text, so the buttons start right under the
    // text.
    EXPECT_EQ(f.visit.getY(), box.getY() + 127);
    EXPECT_EQ(f.manual.getY(), f.visit.getBottom());
    EXPECT_EQ(f.intro.getY(), f.manual.getBottom());
    EXPECT_EQ(f.intro.getBottom(), box.getBottom() - 25);
    for (auto* button : {&f.visit, &f.manual, &f.intro})
    {
        EXPECT_EQ(button->getHeight(), 16);
        EXPECT_EQ(button->getX(), box.getX());
        EXPECT_EQ(button->getWidth(), box.getWidth());
    }

    const auto text = f.popup.editor.getText();
    EXPECT_TRUE(text.contains("Marvane Audio"));
    EXPECT_TRUE(text.contains("Marvane Plexon"));
    EXPECT_TRUE(text.contains("v1.1.1"));
    EXPECT_TRUE(text.contains("MATCH")) << "the about box mentions loudness matching";
}

TEST(InfoPopup, TheLargeSizeScalesMarginsFontsAndButtons)
{
    PopupFixture f(1);
    f.popup.setBounds(0, 0, 900, 833);
    f.lookAndFeel.setupInfoPopup(f.popup);
    // 14.58 x 7 + 20.83 + 7 line gaps, 2 x 32 margin, three buttons of 20.
    EXPECT_NEAR(f.popup.getTextHeight(), 129.89f, 1e-3f);
    // As at the normal size, the height is the text plus two margins (129.89 + 64 = 193,
    // truncated), plus three 20-pixel buttons.
    EXPECT_EQ(f.popup.editor.getHeight(), 193 + 60);
    EXPECT_EQ(f.intro.getBottom(), f.popup.editor.getBottom() - 32);
}

TEST(InfoPopup, SetLinesBeforeTheFirstLayoutOnlyStoresThem)
{
    PopupFixture f;
    const auto before = f.popup.editor.getBounds();
    f.lookAndFeel.setupInfoPopup(f.popup);
    // With no size yet, the eight lines and the margin are stored, but the text box stays empty
    // and does not move.
    EXPECT_EQ(f.popup.lines.size(), 8u);
    EXPECT_EQ(f.popup.marginX, 40);
    EXPECT_TRUE(f.popup.editor.isEmpty());
    EXPECT_EQ(f.popup.editor.getBounds(), before);
}

TEST(InfoPopup, EmptyLinesClearTheTextAndChangeNothingElse)
{
    PopupFixture f;
    f.popup.setBounds(0, 0, 700, 648);
    f.lookAndFeel.setupInfoPopup(f.popup);
    const auto box = f.popup.editor.getBounds();
    // Empty lines with zero margins clear the text and both measurements, but leave the box where
    // the last layout put it.
    f.popup.setLines({}, 0, 0);
    EXPECT_TRUE(f.popup.editor.isEmpty());
    EXPECT_EQ(f.popup.editor.getBounds(), box);
    EXPECT_EQ(f.popup.getTextWidth(), 0.0f);
    EXPECT_EQ(f.popup.getTextHeight(), 0.0f);
}

TEST(InfoPopup, DimsTheWindowAndReportsBackdropClicks)
{
    PopupFixture f;
    f.popup.setBounds(0, 0, 200, 100);
    int clicks = 0;
    f.popup.onBackgroundClick = [&](const juce::MouseEvent&) { ++clicks; };
    // A mouse-down on the popup itself, not on its text box, counts as a backdrop click.
    f.popup.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f,
                                       0.0f, 0.0f, &f.popup, &f.popup, juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ(clicks, 1);

    juce::Image image(juce::Image::ARGB, 200, 100, true);
    {
        juce::Graphics g(image);
        f.popup.paint(g);
    }
    // The backdrop is black at alpha 0x50, so the window underneath shows through dimmed.
    EXPECT_EQ(image.getPixelAt(5, 5).getAlpha(), 0x50);
    EXPECT_EQ(image.getPixelAt(5, 5).getRed(), 0);
}
