#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <exception>

// Containment for the editor's work that the host calls back into (timer callbacks and paint):
// an exception from there would terminate the host, so it stops here. The error is logged and
// shown once in the window of the editor that holds the component.
namespace PlexonEditorErrors
{
// Logs what and hands it to the editor above component, if any. Never throws.
void report(juce::Component& component, const char* what) noexcept;

// Runs work; returns false when it threw, after reporting the error.
template <typename Work>
bool runContained(juce::Component& component, Work&& work) noexcept
{
    try
    {
        work();
        return true;
    }
    catch (const std::exception& e)
    {
        report(component, e.what());
    }
    catch (...)
    {
        report(component, "unknown error");
    }
    return false;
}
} // namespace PlexonEditorErrors
