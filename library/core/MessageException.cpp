/*
 * Stores the message text by value and hands it out unchanged from what().
 */
#include "MessageException.h"

namespace plexon
{

MessageException::MessageException(const std::string& messageText) : message(messageText) {}

const char* MessageException::what() const noexcept
{
    return message.c_str();
}

} // namespace plexon
