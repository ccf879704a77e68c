// Must compile: a framework file including the framework, built exactly as CoreIncludesDsp.cpp.
#include "Processor.h"
#include "PlexonAssert.h"
