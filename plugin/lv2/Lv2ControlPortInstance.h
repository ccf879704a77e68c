#pragma once

#include "Lv2PortParameters.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <vector>

// A plug-in instance of JUCE's LV2 wrapper with the parameters' control ports in front of it.
// A port whose value the host changed is handed to JUCE's instance as the patch:Set message JUCE
// already understands, placed before the host's own events of the block; a port the host leaves
// alone changes nothing, so a state the plug-in restored, or a change from its own window, stays
// until the host sets that port again. JUCE's instance reports the plug-in's own changes as
// patch:Set messages on its atom output, where the plug-in's window passes them on to the host's
// ports (Lv2ControlPortUi).
// Threads: run on the audio thread (no allocation, no lock); the rest as LV2 orders.
class Lv2ControlPortInstance
{
public:
    // Takes over inner, an instance of JUCE's descriptor, and frees it with itself.
    Lv2ControlPortInstance(const LV2_Descriptor& innerDescriptor, LV2_Handle inner, const LV2_URID_Map& map);
    ~Lv2ControlPortInstance();

    void connect(uint32_t port, void* data);
    void activate();
    void run(uint32_t frames);
    void deactivate();

    LV2_Handle getInner() const noexcept;
    const LV2_Descriptor& getInnerDescriptor() const noexcept;

private:
    // Room for the patch:Set messages of every port besides the host's events of a block.
    static constexpr size_t messageBytesPerPort = 128;
    static constexpr size_t ownInputBytes = 64 * 1024;

    const LV2_Descriptor& innerDescriptor;
    LV2_Handle inner;
    const std::vector<Lv2PortParameter>& parameters;
    std::vector<LV2_URID> properties;
    std::vector<const float*> ports;
    std::vector<float> lastPortValues; // as the host last set them; the defaults at first
    const LV2_Atom_Sequence* hostInput = nullptr;
    std::vector<uint64_t> ownInput; // 8-byte aligned, as atoms are
    LV2_Atom_Forge forge;
    LV2_URID patchSet = 0;
    LV2_URID patchProperty = 0;
    LV2_URID patchValue = 0;
};
