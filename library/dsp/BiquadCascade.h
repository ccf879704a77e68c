#pragma once

#include "BiquadDesign.h"

#include <array>

namespace plexon
{

// A cascade of up to maxSections second-order sections in direct form II, with independent state
// for up to maxChannels channels. Per section and sample:
//   w = x - a2 w2 - a1 w1,  y = b0 w + b1 w1 + b2 w2,  (w2, w1) = (w1, w)
// (a0 is 1), evaluated left to right: a1 w1 goes last, so that only a multiplication and a
// subtraction lie between one sample's w and the next. A first-order section has b2 = a2 = 0.
// Threads: setSections, reset and process from one thread at a time; none of them allocates.
class BiquadCascade
{
public:
    static constexpr int maxSections = 8;
    static constexpr int maxChannels = 8;

    using Section = BiquadCoefficients;

    // numChannels: 1 .. maxChannels.
    explicit BiquadCascade(int numChannels);

    // Installs count (0 .. maxSections) sections. The state of sections that existed before is
    // kept, so a redesign with the same structure does not click; added sections start at rest.
    void setSections(const Section* newSections, int count);
    void reset() noexcept;

    // Filters the first getNumChannels() arrays in place.
    void process(int numFrames, double* const* channels) noexcept;

    int getNumChannels() const noexcept { return numChannels; }
    int getNumSections() const noexcept { return numSections; }
    const Section& getSection(int index) const;
    // True when every state value is exactly 0.
    bool isAtRest() const noexcept;

private:
    int numChannels;
    int numSections = 0;
    std::array<Section, maxSections> sections {};
    // state[channel][section] = {w1, w2}
    std::array<std::array<std::array<double, 2>, maxSections>, maxChannels> state {};
};

} // namespace plexon
