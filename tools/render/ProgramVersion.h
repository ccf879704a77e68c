#pragma once

#ifndef PLEXON_VERSION
#define PLEXON_VERSION "unknown"
#endif

// The renderer's version as --version prints it and the catalogue records keep it.
inline constexpr const char* programVersion = PLEXON_VERSION;
