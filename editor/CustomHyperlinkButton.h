#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A web link whose font and colours come from the look and feel; the font and colour set on the
// button itself are ignored. Draws nothing with a look and feel that lacks the interface.
class CustomHyperlinkButton : public juce::HyperlinkButton
{
public:
    class LookAndFeelMethods
    {
    public:
        virtual ~LookAndFeelMethods() = default;
        virtual juce::Font getLinkFont(CustomHyperlinkButton& link) = 0;
        virtual juce::Colour getLinkColour(CustomHyperlinkButton& link, bool isOver, bool isDown) = 0;
    };

    CustomHyperlinkButton(const juce::String& text, const juce::URL& url);

    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CustomHyperlinkButton)
};
