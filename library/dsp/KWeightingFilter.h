#pragma once

#include "BiquadDesign.h"
#include "DirectFormI.h"

namespace plexon
{

// The BS.1770 K-weighting pre-filter for one channel: a high shelf of about +4 dB above 1.68 kHz,
// then the RLB high-pass at 38 Hz, both direct form I.
// Threads: design off the audio thread; clear and sumOfSquares allocate nothing.
class KWeightingFilter
{
public:
    // Designs for the rate (Hz) and clears the memory.
    void design(double sampleRate) noexcept;
    void clear() noexcept;

    // Filters numFrames samples, `stride` apart (the channel of interleaved audio), and returns
    // the sum of the squares of the filtered samples.
    double sumOfSquares(const double* samples, int numFrames, int stride = 1) noexcept;

private:
    BiquadCoefficients shelf, highPass;
    DirectFormIState<double> shelfState, highPassState;
};

} // namespace plexon
