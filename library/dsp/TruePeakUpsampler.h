#pragma once

#include "PolyPhaseUpsampler.h"
#include "Processor.h"

namespace plexon
{

// The 4x upsampler of true-peak detection. By rate, its filter follows the owner's sample rate:
// from 88200 Hz a 35-tap table (latency 17 plus 3 leading zeros: 20), below it the 95-tap Nyquist
// table (latency 47 plus 1 leading zero: 48); that suits a level detector, but the short table
// reads up to 0.4 dB low near 20 kHz. Full band, the 95-tap table serves every rate, flat within
// 0.01 dB to 18 kHz at 44.1 kHz and to 0.45 times the rate from 88.2 kHz, for a ceiling. The
// leading zeros make the latency a whole number of input samples (5 and 12).
class TruePeakUpsampler : public PolyPhaseUpsampler
{
public:
    static constexpr int truePeakFactor = 4;
    static constexpr double highRateThreshold = 88200.0; // Hz

    enum class Table
    {
        byRate,
        fullBand
    };

    // owner: the processor whose sample rate selects the filter; it outlives this object.
    TruePeakUpsampler(int numChannels, const Processor& owner, Table table = Table::byRate);

    // Loads the filter for the owner's current rate, then sizes and clears the history.
    void prepareResampler() override;
    // "TP TruePeak Detector (4x)" for factor 4.
    std::string getName(int factor) const override;

private:
    const Processor& owner;
    Table table;
};

} // namespace plexon
