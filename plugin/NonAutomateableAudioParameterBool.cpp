/*
 * Forwards every constructor argument to juce::AudioParameterBool unchanged; its only difference
 * from that base is that isAutomatable returns false.
 */
#include "NonAutomateableAudioParameterBool.h"

NonAutomateableAudioParameterBool::NonAutomateableAudioParameterBool(
    const juce::ParameterID& parameterID, const juce::String& parameterName, bool defaultValue,
    const juce::AudioParameterBoolAttributes& attributes)
    : juce::AudioParameterBool(parameterID, parameterName, defaultValue, attributes)
{
}

bool NonAutomateableAudioParameterBool::isAutomatable() const
{
    return false;
}
