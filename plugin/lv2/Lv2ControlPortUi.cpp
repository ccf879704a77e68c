/*
 * Turns the patch:Set messages that JUCE's instance sends on its atom output into writes to the
 * matching control port, so the host's controls follow changes made in the plug-in's window. The
 * constructor maps each parameter's property URI once, in the order of Lv2PortParameters::get(),
 * along with the atom and patch URIs. portEvent filters and bounds-checks what the host delivers,
 * and forwardPatchSet decodes it and writes the port.
 */
#include "Lv2ControlPortUi.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>

Lv2ControlPortUi::Lv2ControlPortUi(LV2UI_Write_Function writeFunction, LV2UI_Controller hostController,
                                   const LV2_URID_Map& map)
    : write(writeFunction), controller(hostController)
{
    const auto uridOf = [&map](const char* uri) { return map.map(map.handle, uri); };
    for (const auto& parameter : Lv2PortParameters::get())
        properties.push_back(uridOf(Lv2PortParameters::propertyUri(parameter).c_str()));
    eventTransfer = uridOf(LV2_ATOM__eventTransfer);
    atomObject = uridOf(LV2_ATOM__Object);
    atomBlank = uridOf(LV2_ATOM__Blank);
    atomUrid = uridOf(LV2_ATOM__URID);
    atomFloat = uridOf(LV2_ATOM__Float);
    patchSet = uridOf(LV2_PATCH__Set);
    patchProperty = uridOf(LV2_PATCH__property);
    patchValue = uridOf(LV2_PATCH__value);
}

void Lv2ControlPortUi::portEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer) const
{
    if (port != Lv2PortParameters::atomOutputPortIndex || format != eventTransfer || buffer == nullptr
        || size < sizeof(LV2_Atom))
        return;
    const auto* atom = static_cast<const LV2_Atom*>(buffer);
    // The atom's declared body must fit in the delivered size before any of it is read.
    if (sizeof(LV2_Atom) + atom->size <= size)
        forwardPatchSet(atom);
}

void Lv2ControlPortUi::forwardPatchSet(const LV2_Atom* atom) const
{
    // Both object atom types are accepted as a patch message.
    if (write == nullptr || (atom->type != atomObject && atom->type != atomBlank))
        return;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
    if (object->body.otype != patchSet)
        return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    // Fills the two pointers from the object's matching keys; a missing key leaves its pointer
    // null.
    lv2_atom_object_get(object, patchProperty, &property, patchValue, &value, 0);
    if (property == nullptr || value == nullptr || property->type != atomUrid || value->type != atomFloat)
        return;
    const auto urid = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    const auto found = std::find(properties.begin(), properties.end(), urid);
    const float portValue = reinterpret_cast<const LV2_Atom_Float*>(value)->body;
    if (found == properties.end() || !std::isfinite(portValue))
        return;
    // The port index follows from the property's place in parameter order, so the third property
    // writes port firstPortIndex + 2; format 0 marks a plain float control value in the LV2 UI
    // interface.
    const auto index = Lv2PortParameters::firstPortIndex + static_cast<uint32_t>(found - properties.begin());
    write(controller, index, sizeof(float), 0, &portValue);
}
