/*
 * Builds the exception's whole text once, in the constructor, from the optional message, the
 * failed condition and the file name. A null condition or file counts as empty text.
 */
#include "AssertionFailureException.h"

#include <cstring>

namespace plexon
{

namespace
{
// A condition written as 0, false or FALSE marks code that was never meant to run, so the text
// says that instead of quoting the condition.
bool isUnreachableMarker(const char* condition)
{
    return std::strcmp(condition, "0") == 0 || std::strcmp(condition, "false") == 0
        || std::strcmp(condition, "FALSE") == 0;
}
} // namespace

AssertionFailureException::AssertionFailureException(const char* conditionText, const char* fileName,
                                                     const std::string& messageText)
    : condition(conditionText != nullptr ? conditionText : ""),
      file(fileName != nullptr ? fileName : ""),
      message(messageText)
{
    if (!message.empty())
        text = message + ": ";

    if (isUnreachableMarker(condition))
        text += "Unreachable code assertion";
    else
        text += std::string("Assertion '") + condition + "'";

    text += std::string(" failed in file '") + file + "' line " + std::to_string(line);
}

const char* AssertionFailureException::what() const noexcept
{
    return text.c_str();
}

} // namespace plexon
