/*
 * Implements the write path of ValueLink. Values are always stored first. The target is then
 * notified on every write, or only once the configured interval has passed since the last
 * notification.
 */
#include "ValueLink.h"

#include <chrono>

namespace plexon
{

template <typename T>
ValueLink<T>::ValueLink(int count, Updatable* updateTarget, double maxRate, std::shared_ptr<void> coOwned)
    : numValues(count), target(updateTarget), values(static_cast<size_t>(count > 0 ? count : 0)),
      maxUpdateRate(maxRate), shared(std::move(coOwned)), lastUpdateMicros(nowMicros())
{
    for (auto& v : values)
        v.store(T {}, std::memory_order_relaxed);
}

template <typename T>
int64_t ValueLink<T>::nowMicros() noexcept
{
    // A monotonic clock: rate limiting must not stall when the wall clock is set back.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename T>
void ValueLink<T>::setValue(int index, T value)
{
    if (index >= 0)
        values[static_cast<size_t>(index)].store(value, std::memory_order_relaxed);
    else
        for (auto& v : values)
            v.store(value, std::memory_order_relaxed);

    if (target == nullptr)
        return;

    if (maxUpdateRate <= 0.0)
    {
        target->update();
        return;
    }

    // The interval is 1e6 / maxUpdateRate microseconds, so at 50 per second a write notifies only
    // if more than 20000 microseconds have passed. A write skipped this way is not notified later
    // here, and timing starts at construction.
    if (static_cast<double>(nowMicros() - lastUpdateMicros) > 1000000.0 / maxUpdateRate)
    {
        target->update();
        lastUpdateMicros = nowMicros();
    }
}

// Only ValueLink<double> is compiled here, and the header's extern declaration keeps other files
// from instantiating it.
template class ValueLink<double>;

} // namespace plexon
