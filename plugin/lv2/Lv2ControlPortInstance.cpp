/*
 * Wraps JUCE's LV2 instance so that the host's control ports reach it as patch:Set messages.
 * connect keeps the control ports and the host's atom input and passes every other port on to the
 * inner instance. run compares each connected port with the value last forwarded. When one
 * changed, it forges a sequence in ownInput with one patch:Set per changed port at frame 0,
 * followed by the host's events, and connects that sequence as the inner atom input before running
 * the inner instance. properties, ports and lastPortValues share one index, the order of
 * Lv2PortParameters::get().
 */
#include "Lv2ControlPortInstance.h"

#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>

// ownInput is counted in 64-bit words: with 10 parameters it holds (65536 + 10 * 128) / 8 = 8352
// words, 66816 bytes; every control port starts unconnected.
Lv2ControlPortInstance::Lv2ControlPortInstance(const LV2_Descriptor& descriptor, LV2_Handle handle,
                                               const LV2_URID_Map& map)
    : innerDescriptor(descriptor),
      inner(handle),
      parameters(Lv2PortParameters::get()),
      ports(parameters.size(), nullptr),
      ownInput((ownInputBytes + parameters.size() * messageBytesPerPort) / sizeof(uint64_t))
{
    auto* mutableMap = const_cast<LV2_URID_Map*>(&map);
    lv2_atom_forge_init(&forge, mutableMap);
    patchSet = map.map(map.handle, LV2_PATCH__Set);
    patchProperty = map.map(map.handle, LV2_PATCH__property);
    patchValue = map.map(map.handle, LV2_PATCH__value);
    for (const auto& parameter : parameters)
    {
        properties.push_back(map.map(map.handle, Lv2PortParameters::propertyUri(parameter).c_str()));
        lastPortValues.push_back(parameter.defaultValue);
    }
}

Lv2ControlPortInstance::~Lv2ControlPortInstance()
{
    // The wrapper owns the inner handle, so deleting the wrapper frees JUCE's instance.
    innerDescriptor.cleanup(inner);
}

void Lv2ControlPortInstance::connect(uint32_t port, void* data)
{
    // Testing the lower bound first keeps the unsigned subtraction from wrapping for ports below
    // the control range.
    if (port >= Lv2PortParameters::firstPortIndex && port - Lv2PortParameters::firstPortIndex < ports.size())
        ports[port - Lv2PortParameters::firstPortIndex] = static_cast<const float*>(data);
    else if (port == Lv2PortParameters::atomInputPortIndex)
        hostInput = static_cast<const LV2_Atom_Sequence*>(data);
    else
        innerDescriptor.connect_port(inner, port, data);
}

void Lv2ControlPortInstance::activate()
{
    if (innerDescriptor.activate != nullptr)
        innerDescriptor.activate(inner);
}

void Lv2ControlPortInstance::deactivate()
{
    if (innerDescriptor.deactivate != nullptr)
        innerDescriptor.deactivate(inner);
}

void Lv2ControlPortInstance::run(uint32_t frames)
{
    bool changed = false;
    for (size_t i = 0; i < ports.size(); ++i)
        changed = changed || (ports[i] != nullptr && std::isfinite(*ports[i]) && *ports[i] != lastPortValues[i]);

    const size_t hostBytes = hostInput == nullptr ? 0 : sizeof(LV2_Atom) + hostInput->atom.size;
    const size_t capacity = ownInput.size() * sizeof(uint64_t);
    // Nothing to add, or the host's events leave no room for the messages: the host's sequence
    // goes in as it is, and the changed ports follow in a later block.
    if (!changed || hostBytes + ports.size() * messageBytesPerPort > capacity)
    {
        // The inner atom input is reconnected on every block because an earlier block may have
        // pointed it at ownInput; lastPortValues is left unchanged, so the same changes are found
        // again in the next block.
        innerDescriptor.connect_port(inner, Lv2PortParameters::atomInputPortIndex, const_cast<LV2_Atom_Sequence*>(hostInput));
        innerDescriptor.run(inner, frames);
        return;
    }

    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(ownInput.data()), capacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    for (size_t i = 0; i < ports.size(); ++i)
    {
        if (ports[i] == nullptr || !std::isfinite(*ports[i]) || *ports[i] == lastPortValues[i])
            continue;
        lastPortValues[i] = *ports[i];
        // lastPortValues keeps the unclamped value, so a host that holds an out-of-range value
        // sends no more messages until it changes that value.
        const auto value = std::clamp(*ports[i], parameters[i].minimum, parameters[i].maximum);
        LV2_Atom_Forge_Frame object;
        // Time 0 places each message ahead of every host event in the block.
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, patchSet);
        lv2_atom_forge_key(&forge, patchProperty);
        lv2_atom_forge_urid(&forge, properties[i]);
        lv2_atom_forge_key(&forge, patchValue);
        lv2_atom_forge_float(&forge, value);
        lv2_atom_forge_pop(&forge, &object);
    }
    // Anything but a sequence (a host's empty buffer of another type) holds no events.
    if (hostInput != nullptr && hostInput->atom.type == forge.Sequence)
    {
        LV2_ATOM_SEQUENCE_FOREACH(hostInput, event)
        {
            lv2_atom_forge_frame_time(&forge, event->time.frames);
            // Copies each event's body atom, header included, at its original frame time.
            lv2_atom_forge_primitive(&forge, &event->body);
        }
    }
    lv2_atom_forge_pop(&forge, &sequence);

    innerDescriptor.connect_port(inner, Lv2PortParameters::atomInputPortIndex, ownInput.data());
    innerDescriptor.run(inner, frames);
}

LV2_Handle Lv2ControlPortInstance::getInner() const noexcept
{
    return inner;
}

const LV2_Descriptor& Lv2ControlPortInstance::getInnerDescriptor() const noexcept
{
    return innerDescriptor;
}
