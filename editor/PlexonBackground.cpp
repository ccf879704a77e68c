/*
 * Limits clicks on the background image button to the look and feel's button area, and lets the
 * look and feel set it up.
 */
#include "PlexonBackground.h"

bool PlexonBackground::hitTest(int x, int y)
{
    auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel());
    // Without those methods, no point counts as a hit.
    if (methods == nullptr)
        return false;
    return methods->getButtonArea().contains(x, y);
}

void PlexonBackground::lookAndFeelChanged()
{
    juce::ImageButton::lookAndFeelChanged();
    if (auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel()))
        methods->setupBackground(*this);
}
