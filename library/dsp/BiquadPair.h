#pragma once

namespace plexon
{

// Two doubles processed lane by lane, each lane rounded exactly as a scalar double would be.
using DoublePair = double __attribute__((vector_size(16)));

// A design (any type with double members a0, a1, a2, b0, b1, b2) divided through by its a0, which
// then reads 1. Each coefficient is divided once, correctly rounded, so the recurrence needs no
// division.
template <typename Coefficients>
Coefficients normalisedByA0(Coefficients k)
{
    const double a0 = k.a0;
    k.b0 /= a0;
    k.b1 /= a0;
    k.b2 /= a0;
    k.a1 /= a0;
    k.a2 /= a0;
    k.a0 = 1.0;
    return k;
}

// One direct-form-I section run on two channels at once, one per lane, so the two channels'
// dependency chains share one instruction stream. Per lane the step is
//   y = b2 x2 + (b0 x + b1 x1) - a1 y1 - a2 y2
// in exactly this order with nothing fused, so each lane is bit-identical to the same step in
// scalar code. Coefficients are normalised (a0 = 1) when designed: a division in the feedback
// recurrence would cost more than all its other operations together.
struct BiquadPairSection
{
    // x1, x2, y1, y2, each holding both channels.
    using State = DoublePair[4];

    DoublePair a1, a2, b0, b1, b2;

    // k: any type with double members a1, a2, b0, b1, b2 normalised by a0, broadcast to both lanes.
    template <typename Coefficients>
    explicit BiquadPairSection(const Coefficients& k)
        : a1(DoublePair{k.a1, k.a1}), a2(DoublePair{k.a2, k.a2}),
          b0(DoublePair{k.b0, k.b0}), b1(DoublePair{k.b1, k.b1}), b2(DoublePair{k.b2, k.b2})
    {
    }

    DoublePair tick(DoublePair x, State& s) const
    {
        const DoublePair y = b2 * s[1] + (b0 * x + b1 * s[0]) - a1 * s[2] - a2 * s[3];
        s[1] = s[0];
        s[0] = x;
        s[3] = s[2];
        s[2] = y;
        return y;
    }
};

} // namespace plexon
