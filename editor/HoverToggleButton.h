#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A text button whose toggle state follows the mouse: on while hovered, off otherwise, without
// notifying anyone. With the look and feel's on/off text colours this lights the text on hover.
class HoverToggleButton : public juce::TextButton
{
public:
    explicit HoverToggleButton(const juce::String& componentName);

    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HoverToggleButton)
};
