#pragma once

#include "AssertionFailureException.h"

#include <iomanip>
#include <sstream>

// Raises AssertionFailureException when `condition` is false, naming the condition by its own
// source text. `message` is a stream expression ("Size: " << n); doubles in it are written with
// 17 significant digits so that the text identifies the offending value exactly. Nothing is
// evaluated or allocated on success.
#define PLEXON_ASSERT(condition, message)                                                          \
    do                                                                                             \
    {                                                                                              \
        if (!(condition))                                                                          \
        {                                                                                          \
            std::ostringstream plexonAssertStream;                                                 \
            plexonAssertStream << std::setprecision(17) << message;                                \
            throw ::plexon::AssertionFailureException(#condition, "", plexonAssertStream.str());   \
        }                                                                                          \
    } while (false)
