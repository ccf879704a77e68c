#pragma once

#include <string>

namespace plexon
{

// Stateless text helpers.
class StringUtilities
{
public:
    // A copy of text without every character that does not occur in allowed, order kept.
    std::string filterCharacters(const std::string& text, const std::string& allowed) const;
};

} // namespace plexon
