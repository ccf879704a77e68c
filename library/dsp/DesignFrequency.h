#pragma once

#include <algorithm>

namespace plexon
{

// The highest frequency a filter design may place a centre, corner or edge at, as a fraction of
// the rate the filter runs at: 0.45 (90 % of the Nyquist frequency). The chain's filters have
// fixed frequencies (an 11 kHz bell, a 9 kHz low-pass); at a low rate these lie at or beyond the
// Nyquist frequency, where the cookbook formulas fold the response back and put poles outside the
// unit circle. Limited, such a filter acts at the top of the band the rate can carry.
constexpr double maxDesignFrequencyRatio = 0.45;

// frequencyHz, capped at maxDesignFrequencyRatio times sampleRate (Hz).
constexpr double limitDesignFrequency(double frequencyHz, double sampleRate) noexcept
{
    return std::min(frequencyHz, maxDesignFrequencyRatio * sampleRate);
}

} // namespace plexon
