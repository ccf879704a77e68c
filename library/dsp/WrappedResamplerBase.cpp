/*
 * Wraps one polyphase resampler and forwards calls to it. On each factor change it passes the
 * factor to the inner resampler, loads the table the subclass picks for that factor and prepares
 * the inner resampler again.
 */
#include "WrappedResamplerBase.h"

#include "PlexonAssert.h"

namespace plexon
{

WrappedResamplerBase::WrappedResamplerBase(std::unique_ptr<PolyPhaseResampler> innerResampler)
    : downsampler(innerResampler ? innerResampler->isDownsampler() : false), inner(std::move(innerResampler))
{
    PLEXON_ASSERT(inner != nullptr, "A wrapped resampler needs a resampler to wrap");
}

void WrappedResamplerBase::prepareResampler()
{
    // Factor 1 loads no table.
    if (factor != 1)
    {
        const FilterChoice choice = chooseFilter(factor);
        const auto& taps = choice.table->taps;
        inner->loadFilter(taps.data(), static_cast<int>(taps.size()), choice.table->latency, choice.leadingZeros);
    }
    inner->prepareResampler();
}

void WrappedResamplerBase::setFactor(int newFactor)
{
    inner->setFactor(newFactor);
    // factor is stored before prepareResampler, which reads it to choose the table.
    factor = newFactor;
    prepareResampler();
}

std::string WrappedResamplerBase::composeName(int f, const char* suffix) const
{
    std::string name = "F";
    // A negative f stands for the current factor.
    name += std::to_string(f < 0 ? getFactor() : f);
    name += suffix;
    return name;
}

} // namespace plexon
