/*
 * Supports editor tests in three ways. A message pump runs JUCE's queue for a set time. A scoped
 * settings folder redirects XDG_CONFIG_HOME to a temporary directory and restores it afterwards. A
 * Mouse object injects timestamped events through the window's peer. ShownEditor builds a
 * processor and editor on the desktop after the config is written. It tears them down editor
 * first, with a pump in between.
 */
#include "EditorTestSupport.h"

#include <cstdlib>

namespace juce
{
// JUCE's own message dispatch (Linux); returns false when nothing was pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace EditorTestSupport
{
void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    // The do-while runs at least one dispatch pass even when milliseconds is 0.
    do
    {
        // Drains every pending message, then sleeps 1 ms so timers can come due before the next
        // pass.
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
        juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounter() < end);
}

ScopedSettingsHome::ScopedSettingsHome()
    : root(juce::File::createTempFile("plexon-editor-home"))
{
    root.createDirectory();
    // Remembers any existing value, so the destructor can restore it rather than unset it.
    if (const char* current = std::getenv("XDG_CONFIG_HOME"))
    {
        previous = current;
        hadPrevious = true;
    }
    ::setenv("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
}

ScopedSettingsHome::~ScopedSettingsHome()
{
    if (hadPrevious)
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    // Removes the temporary folder and any config written into it.
    root.deleteRecursively();
}

std::string ScopedSettingsHome::configFilePath() const
{
    return PlexonSettingsFile::defaultPath();
}

void ScopedSettingsHome::writeConfig(const std::string& text) const
{
    // The plug-in creates the folder only when it writes a setting itself.
    const juce::File file(configFilePath());
    // Creates the parent folder first so replaceWithText has a directory to write into.
    file.getParentDirectory().createDirectory();
    file.replaceWithText(text);
}

std::string ScopedSettingsHome::readConfig() const
{
    return juce::File(configFilePath()).loadFileAsString().toStdString();
}

Mouse::Mouse(juce::Component& windowToUse) : window(windowToUse)
{
    // Timestamps start at wall-clock time and grow by 20 ms per event, so the sequence is always
    // increasing.
    time = juce::Time::currentTimeMillis();
}

void Mouse::send(juce::Point<int> position, juce::ModifierKeys modifiers)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
        throw std::runtime_error("The window is not on the desktop");
    // The native layer stores the modifiers before it reports an event; do the same, so code
    // that asks for the current modifiers sees Shift.
    juce::ModifierKeys::currentModifiers = modifiers;
    time += 20;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), modifiers,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

void Mouse::move(juce::Point<int> position)
{
    send(position, {});
    pumpMessages(5);
}

void Mouse::click(juce::Point<int> position, juce::ModifierKeys modifiers)
{
    // Move, press and release at one spot. The left-button flag is set only on the middle event.
    send(position, modifiers);
    send(position, modifiers.withFlags(juce::ModifierKeys::leftButtonModifier));
    send(position, modifiers);
    // Far enough apart that the next click is never taken as a double click.
    time += 1000;
    juce::ModifierKeys::currentModifiers = {};
    pumpMessages(5);
}

void Mouse::doubleClick(juce::Point<int> position)
{
    // Two press-release pairs only 20 ms apart, so they read as one double click.
    send(position, {});
    for (int i = 0; i < 2; ++i)
    {
        send(position, juce::ModifierKeys::leftButtonModifier);
        send(position, {});
    }
    time += 1000;
    pumpMessages(5);
}

void Mouse::drag(juce::Point<int> from, juce::Point<int> to, juce::ModifierKeys modifiers)
{
    const auto pressed = modifiers.withFlags(juce::ModifierKeys::leftButtonModifier);
    send(from, modifiers);
    send(from, pressed);
    constexpr int steps = 10;
    for (int i = 1; i <= steps; ++i)
    {
        // Ten intermediate points by integer division, for example from (0,0) to (100,50) step 3
        // gives (30,15). The 2 ms pump lets drag handling run between moves.
        send(from + (to - from) * i / steps, pressed);
        pumpMessages(2);
    }
    send(to, modifiers);
    time += 1000;
    pumpMessages(5);
    juce::ModifierKeys::currentModifiers = {};
}

ShownEditor::ShownEditor(const ScopedSettingsHome& home, bool suppressIntroduction)
{
    // The suppression flag is written only when no config exists, so a config a test wrote
    // beforehand is kept as is.
    if (suppressIntroduction && home.readConfig().empty())
        home.writeConfig(R"({"suppressintro":true})");
    // Created after the config is written, because the processor takes its settings at
    // construction.
    processor = std::make_unique<PlexonAudioProcessor>();
    editor = std::make_unique<PlexonEditor>(*processor);
    // Putting the editor on the desktop gives it a peer, which Mouse::send requires.
    editor->addToDesktop(0);
    editor->setVisible(true);
    pumpMessages(20);
}

ShownEditor::~ShownEditor()
{
    // The editor was built on the processor, so it goes first. The pump lets pending editor
    // messages run before the processor is destroyed.
    editor.reset();
    pumpMessages(5);
    processor.reset();
}

juce::AudioProcessorParameter& ShownEditor::parameter(const char* id)
{
    auto* found = processor->parameters.getParameter(id);
    if (found == nullptr)
        throw std::runtime_error(std::string("No parameter ") + id);
    return *found;
}

float ShownEditor::parameterValue(const char* id)
{
    return processor->parameters.getRawParameterValue(id)->load();
}

juce::Point<int> ShownEditor::centreOf(juce::Component& component) const
{
    return editor->getLocalPoint(&component, component.getLocalBounds().getCentre());
}

juce::Image snapshot(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}
} // namespace EditorTestSupport
