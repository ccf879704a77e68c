#pragma once

#include "BiquadProcessor.h"

namespace plexon
{

// Second-order low shelf (cookbook design, Q used directly in alpha): gain in dB below the shelf
// midpoint frequency, unity above. Frequency 20 Hz to 20 kHz, gain -20 to +20 dB.
class LSFBiquadProcessor : public BiquadProcessor
{
public:
    explicit LSFBiquadProcessor(int numChannels);

    BiquadCoefficients design(double sampleRate) const override;

    int getProcessorID() const override { return 206; }
};

} // namespace plexon
