#pragma once

#include "VectorClones.h"

namespace plexon
{

// The soft-knee static curve of the dynamics processor and the true-peak de-expander: the gain
// change (dB) for a level x dB past the threshold (above it for the dynamics, below it for the
// de-expander): nothing before the knee, quadratic inside it, slope * x after it, limited to
// +-range. Every segment is computed and one chosen, so that blocks of levels vectorise.
struct SoftKneeCurve
{
    double slope;
    double kneeWidth; // dB, full width
    double range;     // dB

    double gainChange(double x) const noexcept
    {
        const double k = kneeWidth * 0.5;
        const double g = blend(
            x < -k, 0.0, blend(x < k, slope * (x + k) * (x + k) / (2.0 * kneeWidth), slope * x));
        return blend(g < -range, -range, blend(range < g, range, g)); // std::clamp
    }
};

} // namespace plexon
