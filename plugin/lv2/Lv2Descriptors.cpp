// The bundle's LV2 entry points: JUCE's plug-in and window descriptors, renamed at their compile
// (see plugin/CMakeLists.txt), behind the parameters' control ports.

#include "Lv2ControlPortInstance.h"
#include "Lv2ControlPortUi.h"
#include "Lv2PortParameters.h"

#include <juce_events/juce_events.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// JUCE's own LV2 entry points, under their renamed symbols; index 0 gives the plug-in and its
// window.
extern "C" const LV2_Descriptor* juceLv2Descriptor(uint32_t index);
extern "C" const LV2UI_Descriptor* juceLv2UiDescriptor(uint32_t index);

namespace
{
// JUCE's build tool asks the plug-in for this to write the bundle's Turtle files.
const char* const turtleRecallUri = "https://lv2-extensions.juce.com/turtle_recall";

struct TurtleRecall
{
    // recallTurtle treats 0 as success and passes any other result back as a failure.
    int (*doRecall)(const char* libraryPath);
};

const LV2_Descriptor& juceDescriptor()
{
    return *juceLv2Descriptor(0);
}

const LV2UI_Descriptor& juceUiDescriptor()
{
    return *juceLv2UiDescriptor(0);
}

// Tolerates a null feature list; returns the data of the first feature with that URI, or null.
const void* findFeature(const LV2_Feature* const* features, const char* uri)
{
    for (auto feature = features; feature != nullptr && *feature != nullptr; ++feature)
        if (std::strcmp((*feature)->URI, uri) == 0)
            return (*feature)->data;
    return nullptr;
}

Lv2ControlPortInstance& instanceOf(LV2_Handle handle)
{
    // Valid only for handles returned by instantiate, all of which are Lv2ControlPortInstance
    // objects.
    return *static_cast<Lv2ControlPortInstance*>(handle);
}

const LV2_State_Interface* juceStateInterface()
{
    // Null when JUCE's descriptor has no state interface; extensionData then offers none either,
    // so saveState and restoreState only run when it exists.
    return static_cast<const LV2_State_Interface*>(juceDescriptor().extension_data(LV2_STATE__interface));
}

int recallTurtle(const char* libraryPath)
{
    const auto* juceRecall = static_cast<const TurtleRecall*>(juceDescriptor().extension_data(turtleRecallUri));
    if (juceRecall == nullptr || juceRecall->doRecall == nullptr)
    {
        std::cerr << "JUCE's LV2 wrapper writes no Turtle files\n";
        return 1;
    }
    // JUCE writes its Turtle files first; dsp.ttl is rewritten afterwards to declare the control
    // ports.
    if (const auto written = juceRecall->doRecall(libraryPath); written != 0)
        return written;

    // Keeps JUCE initialised while rewriteTurtle builds the parameter layout and works with files.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto path = juce::String::fromUTF8(libraryPath);
    // A relative library path is resolved against the working directory, and dsp.ttl is expected
    // next to the library.
    const auto library = juce::File::isAbsolutePath(path) ? juce::File(path)
                                                          : juce::File::getCurrentWorkingDirectory().getChildFile(path);
    const auto result = Lv2PortParameters::rewriteTurtle(library.getSiblingFile("dsp.ttl"));
    if (result.failed())
    {
        std::cerr << result.getErrorMessage() << '\n';
        return 1;
    }
    return 0;
}

LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char* bundlePath,
                       const LV2_Feature* const* features)
{
    // The URID map is required because the wrapper's constructor maps the patch and property URIs.
    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    if (map == nullptr)
        return nullptr;
    const auto& inner = juceDescriptor();
    auto* handle = inner.instantiate(&inner, sampleRate, bundlePath, features);
    if (handle == nullptr)
        return nullptr;
    try
    {
        // If the wrapper cannot be built, JUCE's instance is freed here, since no wrapper owns it
        // yet.
        return new Lv2ControlPortInstance(inner, handle, *map);
    }
    catch (...)
    {
        inner.cleanup(handle);
        return nullptr;
    }
}

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                           uint32_t flags, const LV2_Feature* const* features)
{
    // Saving and restoring go straight to JUCE's instance; the wrapper adds nothing to the state.
    return juceStateInterface()->save(instanceOf(handle).getInner(), store, state, flags, features);
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              uint32_t flags, const LV2_Feature* const* features)
{
    return juceStateInterface()->restore(instanceOf(handle).getInner(), retrieve, state, flags, features);
}

const void* extensionData(const char* uri)
{
    // Static, so the pointers handed out stay valid while the library is loaded.
    static const TurtleRecall recall{recallTurtle};
    static const LV2_State_Interface state{saveState, restoreState};
    if (std::strcmp(uri, turtleRecallUri) == 0)
        return &recall;
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return juceStateInterface() != nullptr ? &state : nullptr;
    return nullptr;
}

// JUCE's window handles, which the host holds, with what passes its port events on.
std::mutex windowsMutex;
// Keyed by JUCE's own window handle, which instantiateWindow returns to the host unwrapped.
std::map<LV2UI_Handle, std::unique_ptr<Lv2ControlPortUi>> windows;

LV2UI_Handle instantiateWindow(const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                               LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                               const LV2_Feature* const* features)
{
    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    // Instance access yields the wrapper from instantiate, while JUCE's window needs the JUCE
    // instance inside it.
    auto* instance = const_cast<void*>(findFeature(features, LV2_INSTANCE_ACCESS_URI));
    if (map == nullptr || instance == nullptr)
        return nullptr;

    // JUCE's window reaches into JUCE's instance, not into the one in front of it.
    LV2_Feature innerInstance{LV2_INSTANCE_ACCESS_URI, instanceOf(instance).getInner()};
    std::vector<const LV2_Feature*> innerFeatures;
    // Copies every feature, swapping only instance access, and ends the list with the null
    // terminator LV2 expects.
    for (auto feature = features; *feature != nullptr; ++feature)
        innerFeatures.push_back(std::strcmp((*feature)->URI, LV2_INSTANCE_ACCESS_URI) == 0 ? &innerInstance : *feature);
    innerFeatures.push_back(nullptr);

    const auto& inner = juceUiDescriptor();
    auto* handle = inner.instantiate(&inner, pluginUri, bundlePath, write, controller, widget, innerFeatures.data());
    if (handle == nullptr)
        return nullptr;
    // The map is locked only after JUCE's window exists, so a failed window adds no entry.
    const std::lock_guard lock(windowsMutex);
    windows[handle] = std::make_unique<Lv2ControlPortUi>(write, controller, *map);
    return handle;
}

void cleanupWindow(LV2UI_Handle handle)
{
    {
        const std::lock_guard lock(windowsMutex);
        windows.erase(handle);
    }
    // JUCE's cleanup runs after the entry is removed and outside the lock.
    juceUiDescriptor().cleanup(handle);
}

void windowPortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    {
        const std::lock_guard lock(windowsMutex);
        if (const auto found = windows.find(handle); found != windows.end())
            found->second->portEvent(port, size, format, buffer);
    }
    if (const auto juceEvent = juceUiDescriptor().port_event)
        juceEvent(handle, port, size, format, buffer);
}

const void* windowExtensionData(const char* uri)
{
    return juceUiDescriptor().extension_data(uri);
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    if (index != 0)
        return nullptr;
    // Built once; each callback reaches the wrapper through instanceOf, and cleanup deletes it,
    // which in turn frees JUCE's instance.
    static const LV2_Descriptor descriptor{
        juceDescriptor().URI,
        instantiate,
        [](LV2_Handle handle, uint32_t port, void* data) { instanceOf(handle).connect(port, data); },
        [](LV2_Handle handle) { instanceOf(handle).activate(); },
        [](LV2_Handle handle, uint32_t frames) { instanceOf(handle).run(frames); },
        [](LV2_Handle handle) { instanceOf(handle).deactivate(); },
        [](LV2_Handle handle) { delete &instanceOf(handle); },
        extensionData};
    return &descriptor;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    // Offers no window descriptor when JUCE provides none.
    if (index != 0 || juceLv2UiDescriptor(0) == nullptr)
        return nullptr;
    static const LV2UI_Descriptor descriptor{juceUiDescriptor().URI, instantiateWindow, cleanupWindow,
                                             windowPortEvent, windowExtensionData};
    return &descriptor;
}
