#pragma once

#include "BiquadDesign.h"
#include "DoublePair.h"

#include <type_traits>

namespace plexon
{

// The memory of one direct-form-I section: the last two inputs and outputs, for one channel
// (T = double) or two channels at once (T = DoublePair, one per lane).
template <typename T>
struct DirectFormIState
{
    T x1 {}, x2 {}, y1 {}, y2 {};

    bool isAtRest() const noexcept
    {
        if constexpr (std::is_same_v<T, double>)
            return x1 == 0.0 && x2 == 0.0 && y1 == 0.0 && y2 == 0.0;
        else
            return isAtRestLane(0) && isAtRestLane(1);
    }

private:
    bool isAtRestLane(int lane) const noexcept
    {
        return x1[lane] == 0.0 && x2[lane] == 0.0 && y1[lane] == 0.0 && y2[lane] == 0.0;
    }
};

// Two channels' states as the two lanes of one, and one lane back as a channel's state.
inline DirectFormIState<DoublePair> joinLanes(const DirectFormIState<double>& left,
                                              const DirectFormIState<double>& right) noexcept
{
    return {DoublePair {left.x1, right.x1}, DoublePair {left.x2, right.x2}, DoublePair {left.y1, right.y1},
            DoublePair {left.y2, right.y2}};
}

inline DirectFormIState<double> laneOf(const DirectFormIState<DoublePair>& s, int lane) noexcept
{
    return {s.x1[lane], s.x2[lane], s.y1[lane], s.y2[lane]};
}

// One step of a direct-form-I section, y = b0 x + b1 x1 + b2 x2 - a2 y2 - a1 y1, evaluated left to
// right with nothing fused, so a DoublePair lane rounds exactly as the scalar step does. a1 y1 is
// subtracted last: the previous output then passes one multiplication and one subtraction on its
// way to this one, everything else having been ready a step earlier. Direct form I keeps the
// inputs and outputs themselves as state, so a redesign between two samples changes the response
// without a jump in the internal signal.
template <typename T>
inline T directFormIStep(const BiquadCoefficients& k, T x, DirectFormIState<T>& s) noexcept
{
    const T y = k.b0 * x + k.b1 * s.x1 + k.b2 * s.x2 - k.a2 * s.y2 - k.a1 * s.y1;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

} // namespace plexon
