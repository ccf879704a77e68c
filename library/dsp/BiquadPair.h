#pragma once

namespace QVLibrary
{

// Two doubles processed lane by lane, each lane rounded exactly as a scalar double would be.
using DoublePair = double __attribute__((vector_size(16)));

// One direct-form-I section run on two channels at once, one per lane, so the two channels'
// dependency chains share one instruction stream. Per lane the step is
//   y = (b2 x2 + (b0 x + b1 x1) - a1 y1 - a2 y2) / a0
// in exactly this order, with the division by a0 and nothing fused, so each lane is bit-identical
// to the same step in scalar code. Coefficients are unnormalised.
struct BiquadPairSection
{
    // x1, x2, y1, y2, each holding both channels.
    using State = DoublePair[4];

    DoublePair a0, a1, a2, b0, b1, b2;

    // k: any type with double members a0, a1, a2, b0, b1, b2, broadcast to both lanes.
    template <typename Coefficients>
    explicit BiquadPairSection(const Coefficients& k)
        : a0(DoublePair{k.a0, k.a0}), a1(DoublePair{k.a1, k.a1}), a2(DoublePair{k.a2, k.a2}),
          b0(DoublePair{k.b0, k.b0}), b1(DoublePair{k.b1, k.b1}), b2(DoublePair{k.b2, k.b2})
    {
    }

    DoublePair tick(DoublePair x, State& s) const
    {
        const DoublePair y = (b2 * s[1] + (b0 * x + b1 * s[0]) - a1 * s[2] - a2 * s[3]) / a0;
        s[1] = s[0];
        s[0] = x;
        s[3] = s[2];
        s[2] = y;
        return y;
    }
};

} // namespace QVLibrary
