#include "Lock.h"

namespace QVLibrary
{

Lock::~Lock() = default;

} // namespace QVLibrary
