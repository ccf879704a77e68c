#pragma once

#include "ImageStripPainter.h"

#include <memory>

// A rotary film-strip slider (vertical drag) that paints the frame matching its position and,
// when valueEntryEnabled, opens a typed value entry on double-click. Images, fonts and the entry's
// placement come from the look and feel through ImageSlider::LookAndFeelMethods.
class ImageSlider : public juce::Slider, public ImageStripPainter
{
public:
    class LookAndFeelMethods
    {
    public:
        virtual ~LookAndFeelMethods() = default;
        virtual juce::Rectangle<int> getValueEntryBounds(ImageSlider& slider, juce::Label& entry,
                                                         juce::Point<float> offset) = 0;
        virtual juce::Font getValueEntryFont(ImageSlider& slider) = 0;
    };

    explicit ImageSlider(const juce::String& componentName);
    ~ImageSlider() override;

    void paint(juce::Graphics& g) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void lookAndFeelChanged() override;

    // Accepts typed text such as "In: -3,5 dB": commas become decimal points and every character
    // but digits, '.', ',' and '-' is dropped before the slider's own conversion.
    double getValueFromText(const juce::String& text) override;

    // The entry, for inspection; null until a look and feel with the interface is set.
    juce::Label* getValueEntry() const noexcept { return valueEntry.get(); }

    bool valueEntryEnabled = false;
    // Shows the value entry; null means the slider's parent. Not owned.
    juce::Component* valueEntryParent = nullptr;
    // Offset of the entry's centre from the slider's centre, pixels.
    juce::Point<float> valueEntryOffset;

private:
    juce::Component* getValueEntryHost() const;
    void commitValueEntry();

    std::unique_ptr<juce::Label> valueEntry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ImageSlider)
};
