/*
 * Reports an exception caught in editor code: the message goes to showOwnErrorOnce of the
 * PlexonEditor that is the component or contains it, or to the JUCE log when there is none.
 */
#include "PlexonEditorErrors.h"

#include "PlexonEditor.h"

void PlexonEditorErrors::report(juce::Component& component, const char* what) noexcept
{
    try
    {
        const auto message = juce::String("Exception in the editor: ") + juce::String::fromUTF8(what);
        auto* editor = dynamic_cast<PlexonEditor*>(&component);
        if (editor == nullptr)
            editor = component.findParentComponentOfClass<PlexonEditor>();
        if (editor != nullptr)
            editor->showOwnErrorOnce(message);
        else
            juce::Logger::writeToLog(message);
    }
    catch (...)
    {
        // Reporting must not become the next failure.
    }
}
