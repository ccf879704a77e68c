#pragma once

#include <memory>

namespace plexon
{

// A bounds-checked array of samples with a used size (getSize) separate from its allocation
// (getDataSize). Every element outside [0, getSize()) holds the fill value, so growing within the
// allocation exposes known values and never stale audio. Guarded operations are for block
// boundaries; inner loops go through getData().
class SampleVector
{
public:
    explicit SampleVector(int initialSize = 0, double fillValue = 0.0);
    SampleVector(const SampleVector& other);
    SampleVector(SampleVector&& other) noexcept;
    SampleVector& operator=(const SampleVector& other);
    SampleVector& operator=(SampleVector&& other) noexcept;
    ~SampleVector() = default;

    int getSize() const noexcept { return size; }
    int getDataSize() const noexcept { return dataSize; }
    double getFillValue() const noexcept { return fillValue; }

    // Valid until a resize grows past getDataSize().
    double* getData() noexcept { return data.get(); }
    const double* getData() const noexcept { return data.get(); }

    // Allocates only when newSize exceeds the allocation, and then exactly newSize elements.
    void resize(int newSize);

    // Writes the fill value into [0, endP1); endP1 must not exceed the size.
    void clear(int endP1);

    // Guarded element access: 0 <= i < getSize().
    double at(int i) const;
    void set(int i, double value);

    // True when every used element equals the fill value.
    bool holdsOnlyFillValue() const noexcept;

private:
    void checkIndex(int i) const;

    int size = 0;
    std::unique_ptr<double[]> data;
    int dataSize = 0;
    double fillValue = 0.0;
};

} // namespace plexon
