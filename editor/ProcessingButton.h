#pragma once

#include "HiDpiImageButton.h"

// The image button that covers the whole window and paints it: one picture for processing off
// (normal and mouse-over) and one for processing on (down, also shown while toggled on). It takes
// clicks only inside the button area the look and feel names; clicks elsewhere fall through to
// the components behind it.
class ProcessingButton : public HiDpiImageButton
{
public:
    class LookAndFeelMethods
    {
    public:
        virtual ~LookAndFeelMethods() = default;
        virtual void setupProcessingButton(ProcessingButton& button) = 0;
        virtual juce::Rectangle<int> getButtonArea() = 0;
    };

    ProcessingButton() = default;

    // True exactly inside the button area (right and bottom edges excluded); false with a look
    // and feel that lacks the interface.
    bool hitTest(int x, int y) override;
    void lookAndFeelChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProcessingButton)
};
