/*
 * Describes the plug-in's parameters as LV2 control ports and writes them into the bundle's
 * dsp.ttl. describeLayout reads the processor's parameter layout into Lv2PortParameter records;
 * get caches them, and the rest of the plug-in uses them in that order. propertyUri gives each
 * parameter the patch property URI that both the instance and the window map. rewriteTurtle
 * removes JUCE's patch:writable and patch:readable lists from the Turtle JUCE wrote, then adds one
 * port block per parameter, built by describePort, after JUCE's last port.
 */
#include "Lv2PortParameters.h"

#include "PlexonAudioProcessor.h"

#include <charconv>

namespace
{
// rewriteTurtle removes each list from this opening line through the first space, semicolon and
// line end after it.
const char* const patchListStarts[] = {"\tpatch:writable\n", "\tpatch:readable\n"};

std::vector<Lv2PortParameter> describeLayout()
{
    // The layout attached to a plain processor: the plug-in's own would build an engine.
    juce::AudioProcessorGraph holder;
    // Constructing the state attaches the layout's parameters to holder, where they are read back
    // in order.
    juce::AudioProcessorValueTreeState state(holder, nullptr, juce::Identifier(PlexonAudioProcessor::stateType),
                                             PlexonAudioProcessor::createParameterLayout());
    std::vector<Lv2PortParameter> result;
    for (auto* parameter : holder.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        jassert(ranged != nullptr);
        if (ranged == nullptr)
            continue;
        Lv2PortParameter port;
        port.id = ranged->getParameterID().toStdString();
        port.name = ranged->getName(1024).toStdString();
        // Only a "dB" label maps to a unit; any other label gives none.
        port.unit = ranged->getLabel() == "dB" ? "db" : "";
        // The default is stored normalised and is converted back into the parameter's own range.
        port.defaultValue = ranged->convertFrom0to1(ranged->getDefaultValue());
        port.minimum = ranged->getNormalisableRange().start;
        port.maximum = ranged->getNormalisableRange().end;
        port.toggled = ranged->isBoolean();
        port.automatable = ranged->isAutomatable();
        result.push_back(std::move(port));
    }
    return result;
}
} // namespace

const std::vector<Lv2PortParameter>& Lv2PortParameters::get()
{
    // Built on the first call and shared afterwards; C++ runs this initialisation once even across
    // threads.
    static const std::vector<Lv2PortParameter> parameters = describeLayout();
    return parameters;
}

std::string Lv2PortParameters::propertyUri(const Lv2PortParameter& parameter)
{
    return std::string(JucePlugin_LV2URI) + ":" + parameter.id;
}

std::string Lv2PortParameters::formatDecimal(float value)
{
    char text[64];
    // to_chars writes the shortest form that reads back as the same float; a Turtle decimal needs
    // a point or an exponent, so 1 becomes "1.0" while 0.5 and 1e+20 stay as written; an error
    // gives "0.0".
    const auto [end, error] = std::to_chars(text, text + sizeof text - 3, value);
    if (error != std::errc())
        return "0.0";
    std::string result(text, end);
    if (result.find_first_of(".e") == std::string::npos)
        result += ".0";
    return result;
}

std::string Lv2PortParameters::describePort(const Lv2PortParameter& parameter, uint32_t index)
{
    // The block has no brackets; rewriteTurtle supplies the "] , [" that separates it from the
    // previous port.
    std::string text = "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                       "\t\tlv2:index " + std::to_string(index) + " ;\n"
                       "\t\tlv2:symbol \"" + parameter.id + "\" ;\n"
                       "\t\tlv2:name \"" + parameter.name + "\" ;\n"
                       "\t\tlv2:default " + formatDecimal(parameter.defaultValue) + " ;\n"
                       "\t\tlv2:minimum " + formatDecimal(parameter.minimum) + " ;\n"
                       "\t\tlv2:maximum " + formatDecimal(parameter.maximum) + " ;\n";
    std::string properties;
    if (parameter.toggled)
        properties += "lv2:toggled";
    // With both set, the line reads "lv2:portProperty lv2:toggled , pprop:notAutomatic ;".
    if (!parameter.automatable)
        properties += std::string(properties.empty() ? "" : " , ") + "pprop:notAutomatic";
    if (!properties.empty())
        text += "\t\tlv2:portProperty " + properties + " ;\n";
    if (!parameter.unit.empty())
        text += "\t\tunits:unit units:" + parameter.unit + " ;\n";
    return text;
}

juce::Result Lv2PortParameters::rewriteTurtle(const juce::File& dspTurtle)
{
    auto text = dspTurtle.loadFileAsString().toStdString();
    // An empty file is treated as unreadable.
    if (text.empty())
        return juce::Result::fail("cannot read " + dspTurtle.getFullPathName());

    for (const auto* start : patchListStarts)
    {
        const auto begin = text.find(start);
        if (begin == std::string::npos)
            return juce::Result::fail(juce::String("no ") + juce::String(start).trim() + " in "
                                      + dspTurtle.getFullPathName());
        const auto end = text.find(" ;\n", begin);
        if (end == std::string::npos)
            return juce::Result::fail("unterminated patch list in " + dspTurtle.getFullPathName());
        text.erase(begin, end + 3 - begin);
    }

    // The last of JUCE's ports (the enabled port) closes the port list.
    const std::string lastPortEnd = "\t\tlv2:index " + std::to_string(firstPortIndex - 1)
                                    + " ;\n\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
                                      "\t] ;\n\topts:supportedOption";
    const auto anchor = text.find(lastPortEnd);
    // The anchor must occur exactly once, so the insertion point is unambiguous.
    if (anchor == std::string::npos || text.find(lastPortEnd, anchor + 1) != std::string::npos)
        return juce::Result::fail("the port list of " + dspTurtle.getFullPathName()
                                  + " does not end with the enabled port at index "
                                  + juce::String(firstPortIndex - 1));

    std::string ports;
    uint32_t index = firstPortIndex;
    for (const auto& parameter : get())
        ports += "\t] , [\n" + describePort(parameter, index++);
    // Inserts just before the closing "\t] ;", so JUCE's own bracket closes the last new port and
    // supportedOption follows unchanged.
    const auto insertAt = anchor + lastPortEnd.size() - std::string("\t] ;\n\topts:supportedOption").size();
    text.insert(insertAt, ports);

    if (!dspTurtle.replaceWithText(juce::String(text), false, false, "\n"))
        return juce::Result::fail("cannot write " + dspTurtle.getFullPathName());
    return juce::Result::ok();
}
