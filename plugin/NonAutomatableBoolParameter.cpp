/*
 * A boolean parameter that passes construction unchanged to juce::AudioParameterBool and differs
 * only by reporting itself as not automatable.
 */
#include "NonAutomatableBoolParameter.h"

NonAutomatableBoolParameter::NonAutomatableBoolParameter(
    const juce::ParameterID& parameterID, const juce::String& parameterName, bool defaultValue,
    const juce::AudioParameterBoolAttributes& attributes)
    : juce::AudioParameterBool(parameterID, parameterName, defaultValue, attributes)
{
}

bool NonAutomatableBoolParameter::isAutomatable() const
{
    return false;
}
