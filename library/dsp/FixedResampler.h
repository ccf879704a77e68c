#pragma once

#include "WrappedResamplerBase.h"

namespace plexon
{

// Wrapped resampler with the same 127-tap filter at every sample rate, one table per factor
// (2, 4, 8), each loaded with one leading zero: latency 64 at the high rate for every factor.
class FixedResampler : public WrappedResamplerBase
{
public:
    static constexpr int tapCount = 127;

    explicit FixedResampler(std::unique_ptr<PolyPhaseResampler> inner);

    // "F<factor>x Fixed 127tap".
    std::string getName(int factor) const override;

protected:
    FilterChoice chooseFilter(int factor) override;
};

} // namespace plexon
