/*
 * Paints the link's text in the font and colour the look and feel supplies through
 * LookAndFeelMethods; with any other look and feel it paints nothing.
 */
#include "CustomHyperlinkButton.h"

#include <algorithm>

CustomHyperlinkButton::CustomHyperlinkButton(const juce::String& text, const juce::URL& url)
    : juce::HyperlinkButton(text, url)
{
}

void CustomHyperlinkButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted,
                                        bool shouldDrawButtonAsDown)
{
    auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel());
    if (methods == nullptr)
        return;

    g.setFont(methods->getLinkFont(*this));
    g.setColour(methods->getLinkColour(*this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown));
    // The text is inset one pixel at each side, with sizes clamped at zero, and any vertical
    // justification is replaced by centring.
    g.drawText(getButtonText(), juce::Rectangle<int>(1, 0, std::max(0, getWidth() - 2), std::max(0, getHeight())),
               getJustificationType().getOnlyHorizontalFlags() | juce::Justification::verticallyCentred, true);
}
