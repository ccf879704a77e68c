#pragma once

#include "Processor.h"
#include "WrappedResamplerBase.h"

namespace plexon
{

// Wrapped resampler whose filter follows the owner's sample rate fs:
//
//   L | fs < 48000        | 48000 <= fs < 88200 | 88200 <= fs < 96000 | fs >= 96000
//   2 | 115-tap half-band | 75-tap half-band    | 23-tap half-band    | 23-tap half-band
//   4 | 127-tap x4 row    | 127-tap x4 row      | 75 taps             | 51 taps
//   8 | 127-tap x8 row    | 127-tap x8 row      | 103 taps            | 99 taps
//
// Each is loaded with L - (d mod L) leading zeros, d its centre index, so that the latency is a
// multiple of L. The table is chosen in prepareResampler, so a new rate needs a new preparation.
class AdaptiveResampler : public WrappedResamplerBase
{
public:
    static constexpr int tapCount = 127;

    // owner: the processor whose sample rate selects the filter; it outlives this object.
    AdaptiveResampler(std::unique_ptr<PolyPhaseResampler> inner, const Processor& owner);

    // "F<factor>x Adaptive".
    std::string getName(int factor) const override;

protected:
    FilterChoice chooseFilter(int factor) override;

private:
    const Processor& owner;
};

} // namespace plexon
