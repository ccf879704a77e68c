#include "Lock.h"

namespace plexon
{

Lock::~Lock() = default;

} // namespace plexon
