#include "HiDpiImageButton.h"

HiDpiImageButton::HiDpiImageButton(const juce::String& componentName) : juce::ImageButton(componentName)
{
}

void HiDpiImageButton::setDoubledImages(const juce::Image& normal, const juce::Image& over, const juce::Image& down)
{
    doubledNormal = normal;
    doubledOver = over;
    doubledDown = down;
    repaint();
}

juce::Image HiDpiImageButton::getDoubledImageFor(const juce::Image& image) const
{
    // juce::Image compares by shared pixel data: paintButton hands over a copy of the stored image.
    if (image.isNull())
        return {};
    if (image == getDownImage())
        return doubledDown;
    if (image == getOverImage())
        return doubledOver;
    if (image == getNormalImage())
        return doubledNormal;
    return {};
}
