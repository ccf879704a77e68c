#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

// One of the plug-in's parameters as an LV2 control input port.
struct Lv2PortParameter
{
    std::string id;   // the parameter's ID: the port's symbol and the last part of its property URI
    std::string name;
    std::string unit; // an LV2 units:unit local name ("db"), or empty
    float defaultValue = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    bool toggled = false;
    bool automatable = true;
};

// The plug-in's parameters as the LV2 bundle offers them: control input ports, whose values the
// host owns, saves with its session and shows in its own controls. JUCE's LV2 wrapper offers them
// as patch properties only, and a host that keeps its controls' values itself (Ardour 7) never
// learns their values from the plug-in: its controls read 0 at insertion and after every reload.
// The ports follow JUCE's nine (four audio ports, the two atom ports, latency, free-wheeling and
// enabled) in the order of the parameter layout.
class Lv2PortParameters
{
public:
    static constexpr uint32_t atomInputPortIndex = 4;
    static constexpr uint32_t atomOutputPortIndex = 5;
    static constexpr uint32_t firstPortIndex = 9;

    // Built once from the processor's parameter layout. Needs JUCE initialised (any thread).
    static const std::vector<Lv2PortParameter>& get();

    // The property URI JUCE's wrapper gives the parameter (its patch:Set messages carry it).
    static std::string propertyUri(const Lv2PortParameter& parameter);

    // Rewrites the dsp.ttl that JUCE's wrapper wrote into the bundle: its patch:writable and
    // patch:readable lists go (a host would show every parameter twice), the control ports are
    // added to the plug-in's ports. Fails, leaving the file as it was, when the file is not laid
    // out as JUCE 7.0.5 writes it for this plug-in.
    static juce::Result rewriteTurtle(const juce::File& dspTurtle);

    // A port's Turtle description, without the enclosing brackets.
    static std::string describePort(const Lv2PortParameter& parameter, uint32_t index);

    // The number as Turtle's decimal literal, in every locale: "0.0", "-24.0", "0.5".
    static std::string formatDecimal(float value);
};
