#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>
#include <vector>

// The about box: dims the whole window and shows a centred block of text lines, each in its own
// font height, with the owner's "AUTOARRANGE" buttons stacked under the text inside the same box.
// Any mouse-down on the dimmed backdrop goes to onBackgroundClick.
class InfoPopup : public juce::Component
{
public:
    class LookAndFeelMethods
    {
    public:
        virtual ~LookAndFeelMethods() = default;
        virtual void setupInfoPopupEditor(InfoPopup& popup) = 0;
        virtual juce::Colour getBackdropColour() = 0;
        virtual void setupArrangedButton(juce::Button& button) = 0;
    };

    struct Line
    {
        std::string text;
        float height = 0.0f; // font height, pixels
    };

    InfoPopup();

    // Stores the lines and margins (pixels around the text block) and clears the text. Only when
    // the popup already has a size: sizes and centres the text box, fills it and lays out again.
    void setLines(const std::vector<Line>& newLines, int newMarginX, int newMarginY);

    // Widest line ("  " + text + "\n" in the editor's current font at the line's height) and the
    // sum of the line heights plus one pixel of line spacing between lines; 0 for no lines.
    float getTextWidth() const;
    float getTextHeight() const;

    void mouseDown(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The children whose name contains "AUTOARRANGE", in child order.
    std::vector<juce::Component*> getArrangedComponents() const;

    std::function<void(const juce::MouseEvent&)> onBackgroundClick;
    std::vector<Line> lines;
    int marginX = 0;
    int marginY = 0;
    juce::TextEditor editor{"InfoPopupEditor"};
    bool arrangeButtons = false;

private:
    static juce::String lineText(const Line& line);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InfoPopup)
};
