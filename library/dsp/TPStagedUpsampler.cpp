/*
 * Each time it is prepared, this picks the true-peak upsampler's filter table from the owner's
 * sample rate, loads that table with enough leading zeros to make the latency a multiple of the
 * factor, and names the stage after its factor.
 */
#include "TPStagedUpsampler.h"

#include "ResamplerCoefficients.h"

namespace QVLibrary
{

TPStagedUpsampler::TPStagedUpsampler(int numChannels, const Processor& owner)
    : PolyPhaseUpsampler(numChannels), owner(owner)
{
    setFactor(truePeakFactor);
}

void TPStagedUpsampler::prepareResampler()
{
    using Id = ResamplerCoefficients::TableId;
    // A rate of exactly 88200 Hz already takes the higher-rate table.
    const auto& table = ResamplerCoefficients::get(owner.getSampleRate() >= highRateThreshold ? Id::truePeakFrom88k2
                                                                                                 : Id::truePeakBelow88k2);
    // Pad the latency up to the next multiple of the factor (17 -> 20, 47 -> 48).
    const int leadingZeros = truePeakFactor - table.latency % truePeakFactor;
    loadFilter(table.taps.data(), static_cast<int>(table.taps.size()), table.latency, leadingZeros);
    PolyPhaseUpsampler::prepareResampler();
}

std::string TPStagedUpsampler::getName(int factor) const
{
    std::string name = "TP TruePeak Detector (";
    name += std::to_string(factor < 0 ? getFactor() : factor);
    name += "x)";
    return name;
}

} // namespace QVLibrary
