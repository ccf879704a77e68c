#pragma once

#include "TwoSectionBiquadFilter.h"

namespace plexon
{

// The chain's two fixed-shape filters, both two cookbook sections in series.

// Mid/side shaping equaliser: band 1 (a bell) on every channel, band 2 (a bell) only on odd
// channels, so with mid/side input the mid gets band 1 and the side band 1 followed by band 2.
inline constexpr TwoSectionBiquadFilter::Layout midSideShapingEqLayout {
    10400, TwoSectionBiquadFilter::Shape::peaking, TwoSectionBiquadFilter::Shape::peaking, true};

// Spectral shaper of the harmonic stages: a bell followed by a low-pass, both on every channel.
inline constexpr TwoSectionBiquadFilter::Layout harmonicsShapingFilterLayout {
    10900, TwoSectionBiquadFilter::Shape::peaking, TwoSectionBiquadFilter::Shape::lowPass, false};

} // namespace plexon
