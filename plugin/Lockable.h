#pragma once

#include "Lock.h"

#include <memory>

namespace plexon
{

// Something that grants exclusive access to itself: holding the returned lock keeps every other
// user (the audio callback included) out until the lock is destroyed.
class Lockable
{
public:
    virtual ~Lockable();

    virtual std::unique_ptr<Lock> getLock() = 0;
};

} // namespace plexon
