/*
 * Tests IntroductionOverlay's sequence of steps. start attaches the overlay on top of a window and
 * shows step 0 fading in. Each click replaces the shown step with the next one, and the click
 * after the last step detaches the overlay, so the controls underneath receive clicks again.
 * Further tests check that a look-and-feel change keeps the current step at the new size, that
 * starting again resets to step 0, and that a step without an image still advances. The fixture
 * puts a real window on the desktop, so clicks from Mouse pass through its peer.
 */
#include "EditorTestSupport.h"
#include "PlexonLookAndFeel.h"

#include <gtest/gtest.h>

using namespace EditorTestSupport;

namespace
{
// A desktop window of the normal size with a button underneath the overlay, so that clicks take
// the real path through the window's peer.
struct OverlayFixture
{
    // mouse is built from window, which works because window is declared, and so initialised,
    // before mouse.
    OverlayFixture() : lookAndFeel(0), mouse(window)
    {
        window.setLookAndFeel(&lookAndFeel);
        window.setBounds(0, 0, 700, 648);
        button.setBounds(300, 300, 100, 40);
        button.onClick = [this] { ++buttonClicks; };
        window.addAndMakeVisible(button);
        introduction.setBounds(window.getLocalBounds());
        // addToDesktop gives the window a peer for the mouse to click through. The pump lets it
        // become visible before any click.
        window.addToDesktop(0);
        window.setVisible(true);
        pumpMessages(20);
    }
    ~OverlayFixture()
    {
        // The window is taken off the desktop before its children and the look-and-feel are
        // destroyed.
        window.removeFromDesktop();
        window.setLookAndFeel(nullptr);
    }

    // The shown step is the one whose parent is the overlay. The method returns −1 when no step is
    // attached.
    int shownStep() const
    {
        for (int i = 0; i < introduction.getNumSteps(); ++i)
            if (introduction.getStep(i)->getParentComponent() == &introduction)
                return i;
        return -1;
    }

    PlexonLookAndFeel lookAndFeel;
    juce::Component window;
    juce::TextButton button{"under"};
    IntroductionOverlay introduction;
    Mouse mouse;
    int buttonClicks = 0;
};
} // namespace

TEST(IntroductionOverlay, StepsThroughFourPicturesAndDetachesAfterTheLast)
{
    OverlayFixture f;
    f.introduction.start(f.window);
    ASSERT_EQ(f.introduction.getParentComponent(), &f.window);
    EXPECT_EQ(f.window.getIndexOfChildComponent(&f.introduction), f.window.getNumChildComponents() - 1) << "on top";
    ASSERT_EQ(f.introduction.getNumSteps(), 4);
    EXPECT_EQ(f.shownStep(), 0);
    EXPECT_LT(f.introduction.getStep(0)->getAlpha(), 1.0f) << "the first step fades in";
    // 200 rounds of messages give the fade-in time to finish.
    pumpMessages(200);
    EXPECT_EQ(f.introduction.getStep(0)->getAlpha(), 1.0f);

    for (int next = 1; next < 4; ++next)
    {
        // (350, 320) lies inside the button at (300, 300, 100, 40), so a click that leaked through
        // the overlay would be counted.
        f.mouse.click({350, 320});
        EXPECT_EQ(f.shownStep(), next);
        EXPECT_EQ(f.introduction.getStep(next)->getAlpha(), 1.0f) << "later steps appear at once";
        // Only the current step is a child of the overlay at any time.
        EXPECT_EQ(f.introduction.getNumChildComponents(), 1);
    }
    EXPECT_EQ(f.buttonClicks, 0) << "the overlay takes every click";

    f.mouse.click({350, 320});
    EXPECT_EQ(f.introduction.getParentComponent(), nullptr);
    pumpMessages(200);
    f.mouse.click({350, 320});
    // The same point that the overlay swallowed four times now reaches the button.
    EXPECT_EQ(f.buttonClicks, 1) << "after the introduction the control underneath reacts";
}

TEST(IntroductionOverlay, ALookAndFeelChangeShowsTheSameStepInTheNewSize)
{
    OverlayFixture f;
    f.introduction.start(f.window);
    f.mouse.click({350, 320});
    ASSERT_EQ(f.shownStep(), 1);

    PlexonLookAndFeel large(1);
    // Switching to the variant-1 look-and-feel and the 900 × 833 size is what a zoom does. The
    // current step is then shown with the larger image.
    f.window.setLookAndFeel(&large);
    f.window.setSize(900, 833);
    f.introduction.setBounds(f.window.getLocalBounds());
    EXPECT_EQ(f.shownStep(), 1);
    EXPECT_EQ(f.introduction.getStep(1)->getImage().getWidth(), 900);
    EXPECT_EQ(f.introduction.getStep(1)->getAlpha(), 1.0f) << "no fade";
    EXPECT_EQ(f.introduction.getStep(1)->getBounds(), juce::Rectangle<int>(0, 0, 900, 833));
    // The fixture's look-and-feel is restored before large goes out of scope, because the window
    // outlives it.
    f.window.setLookAndFeel(&f.lookAndFeel);
}

TEST(IntroductionOverlay, StartingAgainBeginsAtTheFirstStep)
{
    OverlayFixture f;
    f.introduction.start(f.window);
    f.mouse.click({350, 320});
    f.mouse.click({350, 320});
    // Starting again from step 2 returns to step 0.
    f.introduction.start(f.window);
    EXPECT_EQ(f.introduction.currentIndex, 0);
    EXPECT_EQ(f.shownStep(), 0);
    // It also leaves only one step attached, not the old one as well.
    EXPECT_EQ(f.introduction.getNumChildComponents(), 1);
}

TEST(IntroductionOverlay, AStepWithoutPictureStillAdvances)
{
    juce::Component parent;
    parent.setSize(100, 100);
    IntroductionOverlay introduction;
    introduction.setBounds(parent.getLocalBounds());
    parent.addAndMakeVisible(introduction);
    // Two steps with null images, to show that advancing does not depend on a picture.
    introduction.addStep(std::make_unique<IntroductionOverlay::Step>(introduction, juce::Image()));
    introduction.addStep(std::make_unique<IntroductionOverlay::Step>(introduction, juce::Image()));
    introduction.update(true);
    ASSERT_EQ(introduction.getStep(0)->getParentComponent(), &introduction);
    // Calling mouseUp directly on the step is enough to advance. The old step is detached and the
    // next one attached.
    introduction.getStep(0)->mouseUp(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f,
                                                  0.0f, 0.0f, 0.0f, introduction.getStep(0), introduction.getStep(0),
                                                  juce::Time(), {}, juce::Time(), 1, false));
    EXPECT_EQ(introduction.currentIndex, 1);
    EXPECT_EQ(introduction.getStep(1)->getParentComponent(), &introduction);
    EXPECT_EQ(introduction.getStep(0)->getParentComponent(), nullptr);
}
