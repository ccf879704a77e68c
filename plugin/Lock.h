#pragma once

namespace plexon
{

// Exclusive access held for the object's lifetime: taken in the implementation's constructor,
// released in its destructor.
class Lock
{
public:
    virtual ~Lock();

protected:
    Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

} // namespace plexon
