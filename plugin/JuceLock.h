#pragma once

#include "Lock.h"

#include <juce_core/juce_core.h>

// Holds a JUCE critical section from construction to destruction. The section is not owned and
// must outlive the lock.
class JuceLock : public plexon::Lock
{
public:
    explicit JuceLock(const juce::CriticalSection& section);
    ~JuceLock() override;

private:
    const juce::CriticalSection& section;
};
