/*
 * Picks the coefficient table for the resampling factor and hands it to the wrapped base; the base
 * resamples with it, so this class only chooses the table and names the result.
 */
#include "FixedResampler.h"

#include "PlexonAssert.h"

namespace plexon
{

FixedResampler::FixedResampler(std::unique_ptr<PolyPhaseResampler> inner) : WrappedResamplerBase(std::move(inner))
{
}

std::string FixedResampler::getName(int factor) const
{
    return composeName(factor, "x Fixed 127tap");
}

WrappedResamplerBase::FilterChoice FixedResampler::chooseFilter(int factor)
{
    using Id = ResamplerCoefficients::TableId;
    PLEXON_ASSERT(factor == 2 || factor == 4 || factor == 8, "Unsupported resampling factor: " << factor);
    // Factor 2 selects the x2 table, 4 the x4 table and anything else the x8 table, each with one
    // leading zero.
    const Id id = factor == 2 ? Id::fixedX2 : factor == 4 ? Id::fixedX4 : Id::fixedX8;
    return {&ResamplerCoefficients::get(id), 1}; // latency 63 + 1: a multiple of 2, 4 and 8
}

} // namespace plexon
