#pragma once

#include <exception>
#include <string>

namespace plexon
{

// A configuration error that is not phrased as a condition; what() returns the message unchanged.
class MessageException : public std::exception
{
public:
    explicit MessageException(const std::string& message);

    const char* what() const noexcept override;

private:
    std::string message;
};

} // namespace plexon
