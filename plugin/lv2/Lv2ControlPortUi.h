#pragma once

#include "Lv2PortParameters.h"

#include <lv2/atom/atom.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <vector>

// The host's side of the plug-in's window: JUCE's window changes parameters in the processor
// directly, and JUCE's instance reports each change as a patch:Set message on its atom output,
// which the host forwards to the window. This passes such a message on to the host as the new
// value of the parameter's control port, so that the host's controls show what the window set.
// UI thread.
class Lv2ControlPortUi
{
public:
    Lv2ControlPortUi(LV2UI_Write_Function write, LV2UI_Controller controller, const LV2_URID_Map& map);

    // A port event from the host; a patch:Set of a parameter on the atom output becomes a write
    // of that parameter's control port.
    void portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) const;

private:
    void forwardPatchSet(const LV2_Atom* atom) const;

    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    std::vector<LV2_URID> properties;
    LV2_URID eventTransfer = 0;
    LV2_URID atomObject = 0;
    LV2_URID atomBlank = 0;
    LV2_URID atomUrid = 0;
    LV2_URID atomFloat = 0;
    LV2_URID patchSet = 0;
    LV2_URID patchProperty = 0;
    LV2_URID patchValue = 0;
};
