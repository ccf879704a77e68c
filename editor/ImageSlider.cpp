/*
 * Paints the film-strip frame for the slider's proportion and runs a typed value entry.
 * lookAndFeelChanged rebuilds the entry label, a double-click adds it to the host and opens its
 * editor, and closing that editor commits the text and detaches the label. The slider owns the
 * label, but the host parents it, so the destructor and lookAndFeelChanged detach it before
 * destroying it.
 */
#include "ImageSlider.h"

#include "PlexonEditorErrors.h"

ImageSlider::ImageSlider(const juce::String& componentName)
    : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
    setName(componentName);
}

ImageSlider::~ImageSlider()
{
    // The label may still be a child of the host, and detaching it first keeps the host from
    // holding a destroyed child.
    if (valueEntry != nullptr)
        if (auto* parent = valueEntry->getParentComponent())
            parent->removeChildComponent(valueEntry.get());
}

void ImageSlider::paint(juce::Graphics& g)
{
    PlexonEditorErrors::runContained(*this, [&] { paintFrame(g, valueToProportionOfLength(getValue())); });
}

juce::Component* ImageSlider::getValueEntryHost() const
{
    return valueEntryParent != nullptr ? valueEntryParent : getParentComponent();
}

void ImageSlider::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged();

    if (valueEntry != nullptr)
    {
        if (valueEntry->getParentComponent() != nullptr)
            if (auto* host = getValueEntryHost())
                host->removeChildComponent(valueEntry.get());
        valueEntry.reset();
    }

    auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel());
    if (methods == nullptr)
        return;

    // A fresh label is made for each look and feel, so its style follows the new one. Without the
    // interface, valueEntry stays null and an enabled double-click does nothing.
    valueEntry.reset(getLookAndFeel().createSliderTextBox(*this));
    valueEntry->setFont(methods->getValueEntryFont(*this));
    valueEntry->setEditable(true, true, false);
    valueEntry->setName("SliderValueEntry");
}

void ImageSlider::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (!valueEntryEnabled)
    {
        juce::Slider::mouseDoubleClick(event);
        return;
    }

    auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel());
    auto* host = getValueEntryHost();
    if (valueEntry == nullptr || methods == nullptr || host == nullptr)
        return;

    valueEntry->setText(getTextFromValue(getValue()), juce::dontSendNotification);
    valueEntry->setBounds(methods->getValueEntryBounds(*this, *valueEntry, valueEntryOffset));
    valueEntry->setVisible(true);
    host->addChildComponent(*valueEntry);
    // This is set on each opening, so every way of closing the editor leads to commitValueEntry.
    valueEntry->onEditorHide = [this] { commitValueEntry(); };
    valueEntry->showEditor();
}

void ImageSlider::commitValueEntry()
{
    // Return and loss of focus have stored the typed text in the label before the editor closes;
    // Escape has not, so the text shown before editing is committed again.
    const double newValue = getValueFromText(valueEntry->getText());
    // The notification is asynchronous, so listeners run after this callback has finished and the
    // label is detached.
    setValue(newValue, juce::sendNotificationAsync);
    if (auto* parent = valueEntry->getParentComponent())
        parent->removeChildComponent(valueEntry.get());
}

double ImageSlider::getValueFromText(const juce::String& text)
{
    // Commas are replaced first, so the retained ',' never survives. Text such as "1.2.3" or "-5-"
    // is left for the base conversion to interpret.
    const auto numeric = text.replaceCharacter(',', '.').retainCharacters("0123456789.,-");
    return juce::Slider::getValueFromText(numeric);
}
