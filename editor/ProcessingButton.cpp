/*
 * Lets a look and feel that implements ProcessingButton::LookAndFeelMethods set up this button's
 * images and choose where it accepts clicks.
 */
#include "ProcessingButton.h"

bool ProcessingButton::hitTest(int x, int y)
{
    auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel());
    if (methods == nullptr)
        return false;
    return methods->getButtonArea().contains(x, y);
}

void ProcessingButton::lookAndFeelChanged()
{
    HiDpiImageButton::lookAndFeelChanged();
    if (auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel()))
        methods->setupProcessingButton(*this);
}
