#pragma once

#include "LazyImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

// The introduction overlay: a sequence of full-window pictures shown one at a time on top of the
// editor. Every click moves to the next step; after the last one the overlay fades out and
// detaches itself, so the controls underneath react again. The look and feel creates the steps.
class IntroductionOverlay : public juce::Component
{
public:
    class LookAndFeelMethods
    {
    public:
        virtual ~LookAndFeelMethods() = default;
        virtual void createIntroductionSteps(IntroductionOverlay& introduction) = 0;
    };

    // One step: a picture stretched over the whole overlay, its doubled rendering (twice the
    // pixels in each direction, may be null) on high-density displays; a click advances the owner.
    class Step : public juce::Component
    {
    public:
        Step(IntroductionOverlay& owner, const juce::Image& image, LazyImage doubledImage = {});

        void paint(juce::Graphics& g) override;
        void mouseUp(const juce::MouseEvent& event) override;

        const juce::Image& getImage() const noexcept { return image; }

    private:
        IntroductionOverlay& owner;
        juce::Image image;
        LazyImage doubledImage;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Step)
    };

    IntroductionOverlay();
    ~IntroductionOverlay() override;

    // (Re)starts at the first step as the topmost child of parent.
    void start(juce::Component& parent);
    void addStep(std::unique_ptr<Step> step);

    void lookAndFeelChanged() override;
    void resized() override;

    // Shows step currentIndex and detaches the overlay once it is past the last step; immediate
    // skips every fade.
    void update(bool immediate);

    int getNumSteps() const noexcept { return static_cast<int>(steps.size()); }
    Step* getStep(int index) const { return steps.at(static_cast<size_t>(index)).get(); }

    std::vector<std::unique_ptr<Step>> steps;
    int currentIndex = 0;
    int fadeMilliseconds = 100;
    bool fadeBetweenSteps = false;
    bool fadeInFirst = true;
    bool fadeOutAtEnd = true;

private:
    void removeAllSteps();
    void createSteps();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(IntroductionOverlay)
};
