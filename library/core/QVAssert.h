#pragma once

#include "AssertionFailureException.h"

#include <iomanip>
#include <sstream>

// Raises QVLibrary::AssertionFailureException when `condition` is false. `message` is a stream
// expression ("Size: " << n); doubles in it are written with 17 significant digits so that the
// text identifies the offending value exactly. Nothing is evaluated or allocated on success.
#define QV_ASSERT_TEXT(condition, conditionText, message)                                            \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            std::ostringstream qvAssertStream;                                                     \
            qvAssertStream << std::setprecision(17) << message;                                    \
            throw QVLibrary::AssertionFailureException(conditionText, "", qvAssertStream.str());   \
        }                                                                                          \
    } while (false)

// The usual form: the condition's own source text names it in the error.
#define QV_ASSERT(condition, message) QV_ASSERT_TEXT(condition, #condition, message)
