/*
 * Enters the critical section when built and exits it when destroyed.
 */
#include "JuceLock.h"

JuceLock::JuceLock(const juce::CriticalSection& criticalSection) : section(criticalSection)
{
    section.enter();
}

JuceLock::~JuceLock()
{
    section.exit();
}
