/*
 * Turns the toggle state on when the mouse enters and off when it leaves, without sending change
 * notifications.
 */
#include "HoverToggleButton.h"

HoverToggleButton::HoverToggleButton(const juce::String& componentName) : juce::TextButton(componentName)
{
}

void HoverToggleButton::mouseEnter(const juce::MouseEvent&)
{
    setToggleState(true, juce::dontSendNotification);
}

void HoverToggleButton::mouseExit(const juce::MouseEvent&)
{
    setToggleState(false, juce::dontSendNotification);
}
