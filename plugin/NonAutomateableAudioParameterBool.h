#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A switch the host does not offer for automation (it changes the plug-in's latency).
class NonAutomateableAudioParameterBool : public juce::AudioParameterBool
{
public:
    NonAutomateableAudioParameterBool(const juce::ParameterID& parameterID, const juce::String& parameterName,
                                      bool defaultValue,
                                      const juce::AudioParameterBoolAttributes& attributes = {});

    bool isAutomatable() const override;
};
