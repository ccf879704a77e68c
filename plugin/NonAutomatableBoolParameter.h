#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A switch the host does not offer for automation (it changes the plug-in's latency).
class NonAutomatableBoolParameter : public juce::AudioParameterBool
{
public:
    NonAutomatableBoolParameter(const juce::ParameterID& parameterID, const juce::String& parameterName,
                                      bool defaultValue,
                                      const juce::AudioParameterBoolAttributes& attributes = {});

    bool isAutomatable() const override;
};
