#pragma once

#include <exception>
#include <string>

namespace plexon
{

// The error raised by every broken precondition in the engine. The full text is built once, at
// construction, so what() never allocates and stays valid for the exception's lifetime.
class AssertionFailureException : public std::exception
{
public:
    // condition: source text of the failed condition; file: source file name (empty throughout
    // this system); message: the caller's description, possibly empty.
    AssertionFailureException(const char* condition, const char* file, const std::string& message);
    AssertionFailureException(const AssertionFailureException&) = default;
    AssertionFailureException& operator=(const AssertionFailureException&) = default;

    const char* what() const noexcept override;

    const char* getCondition() const noexcept { return condition; }
    const std::string& getMessage() const noexcept { return message; }

private:
    const char* condition;
    const char* file;
    int line = 0;
    std::string message;
    std::string text;
};

} // namespace plexon
