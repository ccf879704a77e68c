#pragma once

#include <utility>

namespace plexon
{

// A non-owning reference to anything that takes (channel, value): a ValueLink, a meter display or
// a free function. Calling it allocates nothing, so processors call their listeners from process().
// The referenced object must outlive the listener.
class ValueListener
{
public:
    using Function = void (*)(int channel, double value);

    // Any object with setValue(int, double), such as ValueLink<double>.
    template <typename Target>
    static ValueListener forTarget(Target& target)
    {
        return ValueListener(&target, [](void* object, int channel, double value) {
            static_cast<Target*>(object)->setValue(channel, value);
        });
    }

    static ValueListener forFunction(Function function)
    {
        return ValueListener(reinterpret_cast<void*>(function), [](void* object, int channel, double value) {
            reinterpret_cast<Function>(object)(channel, value);
        });
    }

    void operator()(int channel, double value) const { call(object, channel, value); }

    // Two listeners are equal when they reach the same object; used to remove one from a list.
    bool operator==(const ValueListener& other) const noexcept { return object == other.object && call == other.call; }

private:
    using Trampoline = void (*)(void*, int, double);

    ValueListener(void* target, Trampoline trampoline) : object(target), call(trampoline) {}

    void* object;
    Trampoline call;
};

} // namespace plexon
