#pragma once

#include <exception>
#include <string>

// The what() text of the exception `action` throws, or "<no exception>".
template <typename Action>
std::string errorText(Action&& action)
{
    try
    {
        action();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "<no exception>";
}

// The text an assertion failure carries for a message and a condition (file '' line 0).
inline std::string assertionText(const std::string& message, const std::string& condition)
{
    return message + ": Assertion '" + condition + "' failed in file '' line 0";
}
