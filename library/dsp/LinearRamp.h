#pragma once

#include <algorithm>

namespace plexon
{

// A value that moves in a straight line to each new target over a fixed number of samples, so
// that a gain or a mix never steps. The last step lands exactly on the target, after which the
// value is the target itself (a held setting is exact). A new target during a ramp starts a fresh
// ramp from wherever the value is. Until the first value is taken after a reset, a new target is
// taken at once: settings made while an owner prepares apply from the first sample.
// Threads: one thread at a time; nothing here allocates.
class LinearRamp
{
public:
    // Samples a change takes; 0 makes every change a jump. Takes effect with the next target.
    void setLength(int lengthSamples) noexcept { length = std::max(0, lengthSamples); }
    int getLength() const noexcept { return length; }

    // Holds value from now on, and takes the next target at once if no value was taken since.
    void reset(double value) noexcept
    {
        current = target = value;
        remaining = 0;
        running = false;
    }

    void setTarget(double newTarget) noexcept
    {
        if (newTarget == target)
            return;
        target = newTarget;
        if (!running || length == 0)
        {
            current = target;
            remaining = 0;
            return;
        }
        step = (target - current) / length;
        remaining = length;
    }

    double getTarget() const noexcept { return target; }
    bool isRamping() const noexcept { return remaining > 0; }

    // The value for the next sample.
    double next() noexcept
    {
        running = true;
        if (remaining == 0)
            return target;
        --remaining;
        current = remaining == 0 ? target : target - step * remaining;
        return current;
    }

    // Marks the ramp as running without taking a value (a block that needs none).
    void markRunning() noexcept { running = true; }

    // Ends any ramp at its target, and takes the next target at once, as after a reset: for
    // values taken while an owner prepares (a warm-up), which must not make the owner's first
    // settings ramp.
    void settle() noexcept { reset(target); }

private:
    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    int length = 0;     // samples
    int remaining = 0;  // samples
    bool running = false;
};

} // namespace plexon
