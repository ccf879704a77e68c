/*
 * Ramps linearly: `setTarget` fixes an equal increment and each `advance` adds one until the
 * countdown ends.
 */
#include "LinearSmoother.h"

#include <juce_core/juce_core.h>

LinearSmoother::LinearSmoother(double initialValue, int steps) noexcept
    : current(initialValue), target(initialValue), stepsToTarget(steps)
{
}

void LinearSmoother::setTarget(double newTarget) noexcept
{
    if (juce::approximatelyEqual(newTarget, target))
        return;
    target = newTarget;
    countdown = stepsToTarget;
    // For example, from 0 to 1 in 4 steps: `advance` gives 0.25, 0.5, 0.75, then exactly 1.
    step = (target - current) / stepsToTarget;
}

double LinearSmoother::advance() noexcept
{
    if (countdown > 0)
    {
        --countdown;
        current = countdown == 0 ? target : current + step;
    }
    return current;
}
