/*
 * Runs the introduction overlay. The look and feel fills `steps` through `addStep`. `start`
 * attaches the overlay to a parent and shows step 0. Each `Step`'s `mouseUp` advances the owner's
 * `currentIndex` and calls `update`, which stretches every step over the overlay. `update` then
 * makes the current step a child, fading it in when the flags allow, and removes the other
 * children, optionally fading them out. Once the index passes the last step, the overlay removes
 * itself from its parent.
 */
#include "IntroductionOverlay.h"

#include "PixelDensity.h"

IntroductionOverlay::Step::Step(IntroductionOverlay& ownerToUse, const juce::Image& imageToShow,
                                LazyImage doubledImageToShow)
    : owner(ownerToUse), image(imageToShow), doubledImage(std::move(doubledImageToShow))
{
}

void IntroductionOverlay::Step::paint(juce::Graphics& g)
{
    // A null or zero-sized picture paints nothing, which also keeps the scale below from dividing
    // by zero.
    const auto& picture = PixelDensity::choose(g, image, doubledImage);
    if (picture.isNull() || picture.getWidth() <= 0 || picture.getHeight() <= 0)
        return;
    // Each axis is scaled on its own to fill the step. For example, a 1400 x 1296 doubled picture
    // in a 700 x 648 step gets 0.5 on both axes.
    const auto scale = juce::AffineTransform::scale(static_cast<float>(getWidth()) / static_cast<float>(picture.getWidth()),
                                                    static_cast<float>(getHeight()) / static_cast<float>(picture.getHeight()));
    g.drawImageTransformed(picture, scale);
}

void IntroductionOverlay::Step::mouseUp(const juce::MouseEvent&)
{
    // No bound check here: `update` treats an index past the last step as the end and detaches the
    // overlay.
    owner.currentIndex += 1;
    owner.update(false);
}

IntroductionOverlay::IntroductionOverlay()
{
    // The overlay takes every click while it runs.
    setInterceptsMouseClicks(true, true);
}

IntroductionOverlay::~IntroductionOverlay()
{
    // Animations on the steps and on the overlay are cancelled before the steps are destroyed, so
    // the shared desktop animator is not left driving destroyed components.
    for (auto& step : steps)
        juce::Desktop::getInstance().getAnimator().cancelAnimation(step.get(), false);
    juce::Desktop::getInstance().getAnimator().cancelAnimation(this, false);
    removeAllSteps();
}

void IntroductionOverlay::removeAllSteps()
{
    // Children are detached before the owning pointers release the steps.
    removeAllChildren();
    steps.clear();
}

void IntroductionOverlay::createSteps()
{
    // Without a look and feel implementing these methods no steps exist, and `update` returns
    // after handling alpha.
    if (auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel()))
        methods->createIntroductionSteps(*this);
}

void IntroductionOverlay::start(juce::Component& parent)
{
    // Order matters: reset the index, attach and raise the overlay, rebuild the steps for the
    // current look and feel, then show step 0 with fades allowed.
    currentIndex = 0;
    setVisible(true);
    parent.addAndMakeVisible(*this);
    toFront(false);
    removeAllSteps();
    createSteps();
    update(false);
}

void IntroductionOverlay::addStep(std::unique_ptr<Step> step)
{
    steps.push_back(std::move(step));
}

void IntroductionOverlay::lookAndFeelChanged()
{
    // `currentIndex` is kept, so the rebuilt steps resume at the same place, shown without fading.
    removeAllSteps();
    createSteps();
    update(true);
}

void IntroductionOverlay::resized()
{
    for (auto& step : steps)
        step->setBounds(getLocalBounds());
}

void IntroductionOverlay::update(bool immediate)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    const int numSteps = getNumSteps();
    // Every step gets the full overlay bounds before one is shown.
    resized();

    // With no steps the overlay is never detached. It only fades out when it is on screen and
    // fades are enabled.
    if (numSteps > 0 && currentIndex >= numSteps)
    {
        if (!immediate && fadeMilliseconds > 0 && fadeOutAtEnd && isShowing())
            animator.fadeOut(this, fadeMilliseconds);
        if (auto* parent = getParentComponent())
            parent->removeChildComponent(this);
    }
    else if (getAlpha() < 1.0f)
    {
        setAlpha(1.0f);
    }

    if (numSteps == 0)
        return;

    for (int i = 0; i < numSteps; ++i)
    {
        Step& step = *steps[static_cast<size_t>(i)];
        const bool isChild = step.getParentComponent() == this;

        if (i == currentIndex)
        {
            // With the defaults (100 ms, no fade between steps, fade in first), step 0 fades in
            // and later steps appear at once.
            const bool fadeIn = !immediate && fadeMilliseconds > 0 && (fadeBetweenSteps || (currentIndex == 0 && fadeInFirst));
            if (fadeIn)
            {
                // Alpha drops to zero before attaching, so the step does not flash at full
                // opacity.
                step.setAlpha(0.0f);
                step.setVisible(true);
                if (!isChild)
                    addChildComponent(step);
                animator.animateComponent(&step, step.getBounds(), 1.0f, fadeMilliseconds, false, 1.0, 1.0);
            }
            else
            {
                step.setAlpha(1.0f);
                if (!isChild)
                {
                    step.setVisible(true);
                    addChildComponent(step);
                }
            }
        }
        else if (isChild)
        {
            const bool fadeOut = !immediate && fadeMilliseconds > 0
                                 && (fadeBetweenSteps || (currentIndex >= numSteps && fadeOutAtEnd));
            if (fadeOut)
                animator.fadeOut(&step, fadeMilliseconds);
            removeChildComponent(&step);
        }
    }
}
