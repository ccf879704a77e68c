/*
 * Validates parameter records, both one by one and as a full set, and keeps them by index.
 * Incoming values are clamped to a record's range, passed to the subclass's setParameter and then
 * sent to each listener. setParameterProperties must have run before any index is used.
 */
#include "Controllable.h"

#include "PlexonAssert.h"
#include "StringUtilities.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace plexon
{

Controllable::ParameterProperties::ParameterProperties(std::string pName, std::string pDisplayName,
                                                       std::string pUnit, Predicate pIsActive,
                                                       Predicate pIsEnabled, double pMinValue, double pMaxValue,
                                                       double pGranularity, double pSkew, ValueToText pValueToText,
                                                       TextToValue pTextToValue, std::string pDescription)
    : name(std::move(pName)), displayName(std::move(pDisplayName)), unit(std::move(pUnit)),
      minValue(pMinValue), maxValue(pMaxValue), granularity(pGranularity), skew(pSkew),
      description(std::move(pDescription)), valueToText(std::move(pValueToText)),
      textToValue(std::move(pTextToValue)), isActive(std::move(pIsActive)), isEnabled(std::move(pIsEnabled))
{
    // An empty name is derived from displayName, keeping only the allowed characters. If none
    // remain, the name stays empty and setParameterProperties later names the record P<i>.
    if (name.empty())
        name = StringUtilities().filterCharacters(displayName, PLEXON_CONTROLLABLE_ALLOWED_PARAMETER_NAME_CHARS);

    PLEXON_ASSERT(StringUtilities().filterCharacters(name, PLEXON_CONTROLLABLE_ALLOWED_PARAMETER_NAME_CHARS) == name,
              "Parameter name contains non-alphanumeric characters (allowed are a-z,A-Z,0-9 only): " << name);
    PLEXON_ASSERT(minValue <= maxValue,
              "Invalid min/max values: " << minValue << " must be le " << maxValue << "(" << name << ")");
    PLEXON_ASSERT(granularity >= 0, "Granularity must be greater or equal zero: " << granularity << "(" << name << ")");
    // The range must span at least one step: min 0, max 1 and granularity 2 fails, while
    // granularity 0 needs only min <= max.
    PLEXON_ASSERT((maxValue - minValue) >= granularity,
                  "Granularity " << granularity << " not sufficient for parameter " << name << "; Min: " << minValue
                                  << "; Max: " << maxValue);
}

Controllable::Controllable(int numParams) : numParameters(numParams) {}

// These defaults hold no value: reads give 0.0 or an empty string and writes are dropped, so a
// subclass stores values by overriding them.
double Controllable::getParameter(int)
{
    return 0.0;
}

std::string Controllable::getParameterString(int)
{
    return {};
}

void Controllable::setParameter(int, double) {}

void Controllable::setParameterString(int, const std::string&) {}

void Controllable::setParameterProperties(std::vector<ParameterProperties> props)
{
    const int numParams = numParameters;
    // The list needs exactly one record per parameter, as counted at construction; three records
    // for a Controllable(4) throw.
    PLEXON_ASSERT(props.size() == static_cast<size_t>(numParams),
                  "Invalid number of properties: " << props.size() << " must be " << numParams);

    for (size_t i = 0; i < props.size(); ++i)
        if (props[i].name.empty())
        {
            // A name is generated from the record's position, so record 2 becomes "P2"; 24 bytes
            // hold "P", any size_t in decimal and the terminator.
            char generated[24];
            std::snprintf(generated, sizeof(generated), "P%zu", i);
            props[i].name = generated;
        }

    // Uniqueness is checked after names are generated, so a record explicitly named "P1" collides
    // with an unnamed record 1.
    std::vector<std::string> names;
    names.reserve(props.size());
    for (const auto& p : props)
    {
        PLEXON_ASSERT(std::find(names.begin(), names.end(), p.name) == names.end(),
                  "Parameter name is not unique: " << p.name);
        names.push_back(p.name);
    }

    // The stored list is replaced only after every check has passed, so a throw leaves the
    // previous records in place.
    parameterProperties = std::move(props);
}

void Controllable::setParameterClamped(int index, double value)
{
    // Unlike getParameterProperties, the index is not checked here. With a range of 0..10, -3
    // becomes 0 and 12 becomes 10, and listeners receive the clamped value.
    const auto& props = parameterProperties[static_cast<size_t>(index)];
    value = std::max(value, props.minValue);
    value = std::min(value, props.maxValue);
    setParameter(index, value);
    for (auto* listener : parameterChangeListeners)
        listener->parameterChanged(this, index, value);
}

const Controllable::ParameterProperties& Controllable::getParameterProperties(int index) const
{
    PLEXON_ASSERT(index >= 0 && static_cast<size_t>(index) < parameterProperties.size(),
              "Parameter index out of range: " << index << " (Size: " << parameterProperties.size() << ")");
    return parameterProperties[static_cast<size_t>(index)];
}

void Controllable::addParameterChangeListener(ParameterChangeListener* listener)
{
    // Null and already registered listeners are ignored, so each listener hears a change once.
    if (listener != nullptr
        && std::find(parameterChangeListeners.begin(), parameterChangeListeners.end(), listener)
               == parameterChangeListeners.end())
        parameterChangeListeners.push_back(listener);
}

void Controllable::removeParameterChangeListener(ParameterChangeListener* listener)
{
    // Removing a listener that was never added does nothing.
    parameterChangeListeners.erase(
        std::remove(parameterChangeListeners.begin(), parameterChangeListeners.end(), listener),
        parameterChangeListeners.end());
}

} // namespace plexon
