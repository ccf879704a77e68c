#pragma once

#include "PlexonAudioProcessor.h"
#include "PlexonEditor.h"
#include "PlexonLayout.h"
#include "PlexonSettingsFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>

namespace EditorTestSupport
{
// Runs JUCE's message loop on this thread for the given time (timers, async updates, X events).
void pumpMessages(int milliseconds);

// A fresh per-user settings folder for one test: XDG_CONFIG_HOME points into a new temporary
// directory while the object lives, so a processor built meanwhile keeps its config.ini there.
// A rectangle of the layout table, as the components report their bounds.
inline juce::Rectangle<int> layoutBounds(const PlexonLayoutRect& r)
{
    return {r.x, r.y, r.width, r.height};
}

class ScopedSettingsHome
{
public:
    ScopedSettingsHome();
    ~ScopedSettingsHome();

    // Where a processor created now keeps its settings file.
    std::string configFilePath() const;
    void writeConfig(const std::string& text) const;
    // The file's text; empty when there is none.
    std::string readConfig() const;

private:
    juce::File root;
    std::string previous;
    bool hadPrevious = false;
};

// Presses, drags and releases the mouse on a component that is on the desktop, through its
// window's peer: the same path real X input takes (hit-testing, drag thresholds, double clicks).
class Mouse
{
public:
    explicit Mouse(juce::Component& window);

    // Positions are in the window's coordinates.
    void click(juce::Point<int> position, juce::ModifierKeys modifiers = {});
    void doubleClick(juce::Point<int> position);
    void drag(juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys modifiers = {});
    void move(juce::Point<int> position);

private:
    void send(juce::Point<int> position, juce::ModifierKeys modifiers);

    juce::Component& window;
    juce::int64 time = 0;
};

// A plug-in processor and its editor shown in a desktop window of its own. The settings home
// must be set up before (the processor takes its settings path at construction).
struct ShownEditor
{
    // suppressIntroduction writes "suppressintro": true first unless the file exists already.
    explicit ShownEditor(const ScopedSettingsHome& home, bool suppressIntroduction = true);
    ~ShownEditor();

    PlexonEditorContent& content() { return editor->getContent(); }
    juce::AudioProcessorParameter& parameter(const char* id);
    float parameterValue(const char* id); // plain value
    // The centre of a child of the content, in window coordinates.
    juce::Point<int> centreOf(juce::Component& component) const;

    std::unique_ptr<PlexonAudioProcessor> processor;
    std::unique_ptr<PlexonEditor> editor;
};

// Renders a component and its children into an image of its size.
juce::Image snapshot(juce::Component& component);
} // namespace EditorTestSupport
