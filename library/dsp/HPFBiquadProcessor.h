#pragma once

#include "BiquadProcessor.h"

namespace plexon
{

// Second-order high-pass (cookbook design, Q used directly in alpha). The gain parameter is fixed
// at 0 dB and ignored. Frequency range 5 Hz to 20 kHz.
class HPFBiquadProcessor : public BiquadProcessor
{
public:
    explicit HPFBiquadProcessor(int numChannels);

    BiquadCoefficients design(double sampleRate) const override;

    int getProcessorID() const override { return 203; }
};

} // namespace plexon
