/*
 * Gives any resampler without a name of its own an empty display name, whatever the factor.
 */
#include "ResamplerBase.h"

namespace plexon
{

std::string ResamplerBase::getName(int) const
{
    return {};
}

} // namespace plexon
