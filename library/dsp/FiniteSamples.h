#pragma once

namespace plexon
{

// True when every value is finite (no NaN, no infinity). Branch-free and allocation-free, for the
// audio thread: it reads all values, whichever is the first bad one.
bool allFinite(const double* values, int numValues);

} // namespace plexon
