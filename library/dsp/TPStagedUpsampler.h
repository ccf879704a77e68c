#pragma once

#include "PolyPhaseUpsampler.h"
#include "Processor.h"

namespace QVLibrary
{

// The 4x upsampler of true-peak detection. Its filter follows the owner's sample rate: from
// 88200 Hz a 35-tap table (latency 17 plus 3 leading zeros: 20), below it a 95-tap table
// (latency 47 plus 1 leading zero: 48). The leading zeros make the latency a whole number of
// input samples (5 and 12).
class TPStagedUpsampler : public PolyPhaseUpsampler
{
public:
    static constexpr int truePeakFactor = 4;
    static constexpr double highRateThreshold = 88200.0; // Hz

    // owner: the processor whose sample rate selects the filter; it outlives this object.
    TPStagedUpsampler(int numChannels, const Processor& owner);

    // Loads the filter for the owner's current rate, then sizes and clears the history.
    void prepareResampler() override;
    // "TP TruePeak Detector (4x)" for factor 4.
    std::string getName(int factor) const override;

private:
    const Processor& owner;
};

} // namespace QVLibrary
