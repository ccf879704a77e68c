/*
 * Manages a uniquely owned double array, at least one element on construction, whose used size may
 * be smaller than the allocation. resize and clear write the fill value so the rule that elements
 * outside [0, size) hold it keeps holding. Copy assignment copies and then moves; move assignment
 * swaps all four fields, so the source ends with this vector's old contents.
 */
#include "SampleVector.h"

#include "PlexonAssert.h"

#include <algorithm>
#include <utility>

namespace plexon
{

// Example: SampleVector(0, 0.5) has size 0 but allocates one element holding 0.5. The initializers
// run before the assertion, so a negative size is clamped for them and the assertion then throws.
SampleVector::SampleVector(int initialSize, double fill)
    : size(std::max(initialSize, 0)), dataSize(std::max(initialSize, 1)), fillValue(fill)
{
    PLEXON_ASSERT(initialSize >= 0, "New vector size has to be greater than or equal 0: " << initialSize);
    data = std::make_unique<double[]>(static_cast<size_t>(dataSize));
    std::fill(data.get(), data.get() + dataSize, fillValue);
}

SampleVector::SampleVector(const SampleVector& other)
    : size(other.size), data(std::make_unique<double[]>(static_cast<size_t>(other.dataSize))),
      dataSize(other.dataSize), fillValue(other.fillValue)
{
    // The whole allocation is copied, not just the used part, so the copy's unused tail also holds
    // the fill value.
    std::copy(other.data.get(), other.data.get() + dataSize, data.get());
}

SampleVector::SampleVector(SampleVector&& other) noexcept
    : size(other.size), data(std::move(other.data)), dataSize(other.dataSize), fillValue(other.fillValue)
{
    // Leave the source a valid empty vector rather than one with a null allocation.
    other.data = std::unique_ptr<double[]>(new (std::nothrow) double[1] {other.fillValue});
    other.size = 0;
    other.dataSize = other.data ? 1 : 0;
}

SampleVector& SampleVector::operator=(const SampleVector& other)
{
    if (this != &other)
    {
        // Building the copy first means a failed allocation throws before this vector changes.
        SampleVector copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SampleVector& SampleVector::operator=(SampleVector&& other) noexcept
{
    if (this != &other)
    {
        // This vector's old state moves into the source, which releases it when destroyed.
        std::swap(size, other.size);
        std::swap(data, other.data);
        std::swap(dataSize, other.dataSize);
        std::swap(fillValue, other.fillValue);
    }
    return *this;
}

void SampleVector::resize(int newSize)
{
    PLEXON_ASSERT(newSize >= 0, "New vector size has to be greater than or equal 0: " << newSize);
    // An unchanged size skips the refill below.
    if (newSize == size)
        return;

    // Example: size 4 in an allocation of 4, resize(6) allocates exactly 6, copies 4 and fills 2;
    // a later resize(2) keeps the 6 and writes the fill value into elements 2 to 5.
    if (newSize > dataSize)
    {
        auto grown = std::make_unique<double[]>(static_cast<size_t>(newSize));
        std::copy(data.get(), data.get() + size, grown.get());
        std::fill(grown.get() + size, grown.get() + newSize, fillValue);
        data = std::move(grown);
        size = dataSize = newSize;
        return;
    }

    size = newSize;
    // Growing within the allocation relies on elements past the old size already holding the fill
    // value; shrinking rewrites the dropped range to keep that true.
    std::fill(data.get() + newSize, data.get() + dataSize, fillValue);
}

void SampleVector::clear(int endP1)
{
    PLEXON_ASSERT(endP1 <= size, "End index must be within size limits: " << endP1 << " (Size: " << size << ")");
    // An endP1 of zero or below passes the assertion and clears nothing.
    if (endP1 >= 1)
        std::fill(data.get(), data.get() + endP1, fillValue);
}

void SampleVector::checkIndex(int i) const
{
    // Two assertions, so the reported condition text tells whether the index was negative or too
    // large.
    PLEXON_ASSERT(i >= 0, "Element index out of range: " << i << " (Size: " << size << ")");
    PLEXON_ASSERT(i < size, "Element index out of range: " << i << " (Size: " << size << ")");
}

double SampleVector::at(int i) const
{
    checkIndex(i);
    return data[static_cast<size_t>(i)];
}

void SampleVector::set(int i, double value)
{
    checkIndex(i);
    data[static_cast<size_t>(i)] = value;
}

bool SampleVector::holdsOnlyFillValue() const noexcept
{
    // An empty vector gives true.
    return std::all_of(data.get(), data.get() + size, [this](double v) { return v == fillValue; });
}

} // namespace plexon
