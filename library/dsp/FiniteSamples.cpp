#include "FiniteSamples.h"

#include "VectorClones.h"

#include <bit>
#include <cstdint>

namespace plexon
{

// A value is finite when its exponent field is not all ones.
PLEXON_VECTOR_CLONES bool allFinite(const double* values, int numValues)
{
    std::uint64_t infinite = 0;
    for (int i = 0; i < numValues; ++i)
        infinite |= ((std::bit_cast<std::uint64_t>(values[i]) >> 52) & 0x7FF) + 1;
    // 0x7FF + 1 sets bit 11; every other exponent leaves it clear.
    return (infinite & 0x800) == 0;
}

} // namespace plexon
