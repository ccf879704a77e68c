/*
 * Shows lines of varying heights in a read-only, centred text editor that is sized from the
 * measured text plus margins. Children named AUTOARRANGE are stacked under the text. setLines
 * fills the editor and then calls resized, which lets the look and feel style those children and
 * the editor before they are placed.
 */
#include "InfoPopup.h"

#include <algorithm>

namespace
{
// The editor's default line spacing, pixels between two lines.
constexpr float lineSpacing = 1.0f;
} // namespace

InfoPopup::InfoPopup()
{
    editor.setReadOnly(true);
    editor.setCaretVisible(false);
    editor.setMultiLine(true, true);
    editor.setJustification(juce::Justification::centredTop);
    editor.setMouseCursor(juce::MouseCursor::NormalCursor);
    addAndMakeVisible(editor);
}

juce::String InfoPopup::lineText(const Line& line)
{
    // Widths are measured on this same padded string, so the editor's width fits exactly what is
    // inserted.
    return "  " + juce::String(line.text) + "\n";
}

float InfoPopup::getTextWidth() const
{
    auto font = editor.getFont();
    float widest = 0.0f;
    for (const auto& line : lines)
        widest = std::max(widest, font.withHeight(line.height).getStringWidthFloat(lineText(line)));
    return widest;
}

float InfoPopup::getTextHeight() const
{
    if (lines.empty())
        return 0.0f;
    float total = 0.0f;
    for (const auto& line : lines)
        total += line.height;
    // Spacing lies only between lines: three 12 px lines give 36 + 2 = 38 px.
    return total + static_cast<float>(lines.size() - 1) * lineSpacing;
}

std::vector<juce::Component*> InfoPopup::getArrangedComponents() const
{
    std::vector<juce::Component*> arranged;
    for (auto* child : getChildren())
        if (child->getName().contains("AUTOARRANGE"))
            arranged.push_back(child);
    return arranged;
}

void InfoPopup::setLines(const std::vector<Line>& newLines, int newMarginX, int newMarginY)
{
    lines = newLines;
    marginX = newMarginX;
    marginY = newMarginY;

    editor.clear(); // also clears the undo history and repaints

    // With no lines or an unsized popup, the editor is only emptied and keeps its old bounds.
    if (lines.empty() || getWidth() == 0 || getHeight() == 0)
        return;

    // With marginX 10 and 200 px of text, the width is 220. The arranged children's heights are
    // added to the editor's height so they fit inside it.
    const int width = static_cast<int>(2.0f * static_cast<float>(marginX) + getTextWidth());
    const int height = static_cast<int>(2.0f * static_cast<float>(marginY) + getTextHeight());
    int extra = 0;
    for (auto* button : getArrangedComponents())
        extra += button->getHeight();

    editor.setSize(width, height + extra);
    editor.setCentrePosition(getLocalBounds().getCentre());

    const auto baseFont = editor.getFont();
    for (const auto& line : lines)
    {
        // The font set before each insertion applies to that line's text, so each line keeps its
        // own height.
        editor.setFont(baseFont.withHeight(line.height));
        editor.insertTextAtCaret(lineText(line));
    }

    resized();
}

void InfoPopup::mouseDown(const juce::MouseEvent& event)
{
    onBackgroundClick(event);
}

void InfoPopup::paint(juce::Graphics& g)
{
    auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel());
    if (methods == nullptr)
        return;
    const auto backdrop = methods->getBackdropColour();
    if (backdrop.getAlpha() != 0)
        g.fillAll(backdrop);
}

void InfoPopup::resized()
{
    if (auto* methods = dynamic_cast<LookAndFeelMethods*>(&getLookAndFeel()))
    {
        for (auto* child : getArrangedComponents())
            if (auto* button = dynamic_cast<juce::Button*>(child))
                methods->setupArrangedButton(*button);
        methods->setupInfoPopupEditor(*this);
    }

    // Styling through the look and feel happens regardless; placement is skipped when
    // arrangeButtons is off or there are no children.
    if (!arrangeButtons || getNumChildComponents() == 0)
        return;

    const int x = editor.getX();
    const int width = static_cast<int>(getTextWidth() + 2.0f * static_cast<float>(marginX));
    // The children start one margin below the text, inside the editor's lower margin. With the
    // editor at y 50, 38 px of text and a margin of 8, the first child goes at 50 + 54 − 8 = 96.
    int y = editor.getY() + static_cast<int>(getTextHeight() + 2.0f * static_cast<float>(marginY)) - marginY;
    for (auto* button : getArrangedComponents())
    {
        button->setBounds(x, y, width, button->getHeight());
        y += button->getHeight();
    }
}
