/*
 * Picks the 4x true-peak filter table from the owner's current sample rate and the table choice,
 * then pads that table's latency with leading zeros to a multiple of four. It hands the padded
 * table to the polyphase base before the base prepares. getName labels the upsampler with its
 * factor.
 */
#include "TruePeakUpsampler.h"

#include "ResamplerCoefficients.h"

namespace plexon
{

TruePeakUpsampler::TruePeakUpsampler(int numChannels, const Processor& owner, Table table)
    : PolyPhaseUpsampler(numChannels), owner(owner), table(table)
{
    setFactor(truePeakFactor);
}

void TruePeakUpsampler::prepareResampler()
{
    using Id = ResamplerCoefficients::TableId;
    // Only the by-rate choice at 88200 Hz or above takes the short table; full band keeps the long
    // table at every rate.
    const bool shortTable = table == Table::byRate && owner.getSampleRate() >= highRateThreshold;
    const Id id = shortTable ? Id::truePeakFrom88k2 : Id::truePeakBelow88k2;
    const auto& taps = ResamplerCoefficients::get(id);
    // Pad the latency up to the next multiple of the factor (17 -> 20, 47 -> 48).
    const int leadingZeros = truePeakFactor - taps.latency % truePeakFactor;
    // The filter is loaded before the base prepares, so that preparation works with the new taps
    // and latency.
    loadFilter(taps.taps.data(), static_cast<int>(taps.taps.size()), taps.latency, leadingZeros);
    PolyPhaseUpsampler::prepareResampler();
}

std::string TruePeakUpsampler::getName(int factor) const
{
    std::string name = "TP TruePeak Detector (";
    // A negative factor stands for the current one.
    name += std::to_string(factor < 0 ? getFactor() : factor);
    name += "x)";
    return name;
}

} // namespace plexon
