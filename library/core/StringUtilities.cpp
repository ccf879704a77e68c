#include "StringUtilities.h"

namespace plexon
{

std::string StringUtilities::filterCharacters(const std::string& text, const std::string& allowed) const
{
    std::string kept;
    // Reserving text's size avoids any regrowth, because the result is never longer than text.
    kept.reserve(text.size());
    for (char c : text)
        if (allowed.find(c) != std::string::npos)
            kept.push_back(c);
    return kept;
}

} // namespace plexon
