#pragma once

#include "AssertionFailureException.h"

#include <iomanip>
#include <sstream>

// Raises AssertionFailureException when `condition` is false. `message` is a stream
// expression ("Size: " << n); doubles in it are written with 17 significant digits so that the
// text identifies the offending value exactly. Nothing is evaluated or allocated on success.
#define PLEXON_ASSERT_TEXT(condition, conditionText, message)                                            \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            std::ostringstream plexonAssertStream;                                                     \
            plexonAssertStream << std::setprecision(17) << message;                                    \
            throw ::plexon::AssertionFailureException(conditionText, "", plexonAssertStream.str());   \
        }                                                                                          \
    } while (false)

// The usual form: the condition's own source text names it in the error.
#define PLEXON_ASSERT(condition, message) PLEXON_ASSERT_TEXT(condition, #condition, message)
