#pragma once

// Moves a value to a new target in a fixed number of equal steps, one step per advance. A target
// approximately equal to the current one is ignored, so repeating it does not restart the ramp.
class LinearSmoother
{
public:
    LinearSmoother(double initialValue, int stepsToTarget) noexcept;

    void setTarget(double newTarget) noexcept;
    // One step towards the target; the last step lands exactly on it. Returns the new value.
    double advance() noexcept;

    double getCurrent() const noexcept { return current; }
    double getTarget() const noexcept { return target; }
    int getCountdown() const noexcept { return countdown; }

private:
    double current;
    double target;
    int countdown = 0;
    double step = 0.0;
    int stepsToTarget;
};
