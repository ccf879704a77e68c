#pragma once

#include "Updatable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace plexon
{

// A small set of live values written by a processor on the audio thread and read elsewhere (the
// editor's timer). Values are relaxed atomics: a reader sees a whole value, possibly one block old,
// and the writer never waits. An optional target is notified after writes, at most maxUpdateRate
// times per second (every write when maxUpdateRate <= 0).
template <typename T>
class ValueLink
{
public:
    // target is not owned; shared is co-owned for the link's lifetime.
    explicit ValueLink(int numValues, Updatable* target = nullptr, double maxUpdateRate = 0.0,
                       std::shared_ptr<void> shared = {});
    virtual ~ValueLink() = default;

    ValueLink(const ValueLink&) = delete;
    ValueLink& operator=(const ValueLink&) = delete;

    // index < 0 writes every value; index must be < getNumValues().
    virtual void setValue(int index, T value);

    T getValue(int index) const noexcept
    {
        return values[static_cast<size_t>(index)].load(std::memory_order_relaxed);
    }

    int getNumValues() const noexcept { return numValues; }

private:
    static int64_t nowMicros() noexcept;

    int numValues;
    Updatable* target;
    std::vector<std::atomic<T>> values;
    double maxUpdateRate;
    std::shared_ptr<void> shared;
    int64_t lastUpdateMicros;
};

extern template class ValueLink<double>;

} // namespace plexon
