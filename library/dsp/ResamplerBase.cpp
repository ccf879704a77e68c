#include "ResamplerBase.h"

namespace QVLibrary
{

std::string ResamplerBase::getName(int) const
{
    return {};
}

} // namespace QVLibrary
