#include "Lockable.h"

namespace plexon
{

Lockable::~Lockable() = default;

} // namespace plexon
