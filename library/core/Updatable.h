#pragma once

namespace plexon
{

// Something that can be brought up to date after a change made elsewhere (a value link's target,
// a composite processor that rebuilds itself).
class Updatable
{
public:
    virtual ~Updatable() = default;

    virtual void update() = 0;

    // Ordering hint for owners that update several objects; 0 unless an object needs otherwise.
    virtual int getUpdatePriority() const { return 0; }
};

} // namespace plexon
