/*
 * Picks a resampling filter table from the owner's current sample rate and the factor. It also
 * pads the table with leading zeros so that its latency lands on a multiple of the factor.
 */
#include "AdaptiveResampler.h"

#include "PlexonAssert.h"

namespace plexon
{

AdaptiveResampler::AdaptiveResampler(std::unique_ptr<PolyPhaseResampler> inner, const Processor& owner)
    : WrappedResamplerBase(std::move(inner)), owner(owner)
{
}

std::string AdaptiveResampler::getName(int factor) const
{
    return composeName(factor, "x Adaptive");
}

WrappedResamplerBase::FilterChoice AdaptiveResampler::chooseFilter(int factor)
{
    using Id = ResamplerCoefficients::TableId;
    PLEXON_ASSERT(factor == 2 || factor == 4 || factor == 8, "Unsupported resampling factor: " << factor);
    const double fs = owner.getSampleRate();
    Id id;
    if (fs < 48000.0)
        id = factor == 2 ? Id::halfBand115 : factor == 4 ? Id::fixedX4 : Id::fixedX8;
    else if (fs < 88200.0)
        id = factor == 2 ? Id::halfBand75 : factor == 4 ? Id::fixedX4 : Id::fixedX8;
    else if (fs < 96000.0)
        id = factor == 2 ? Id::halfBand23 : factor == 4 ? Id::x4Taps75 : Id::x8Taps103;
    else
        id = factor == 2 ? Id::halfBand23 : factor == 4 ? Id::x4Taps51 : Id::x8Taps99;

    const ResamplerCoefficients::Table& table = ResamplerCoefficients::get(id);
    // The padding is factor - latency % factor. A latency of 57 at factor 2 gives 1, while a
    // latency that is already divisible, such as 64 at factor 4, gives a full 4, never 0.
    return {&table, factor - table.latency % factor};
}

} // namespace plexon
