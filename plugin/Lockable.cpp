#include "Lockable.h"

namespace QVLibrary
{

Lockable::~Lockable() = default;

} // namespace QVLibrary
