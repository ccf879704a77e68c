#pragma once

namespace plexon
{

// The most frames the engine, and any stage in it, processes in one call (at the stage's own
// rate: the oversampled part is fed in runs of at most this many too). Every scratch buffer on
// the real-time path is sized for it once, in prepare; the plug-in and the renderer cut longer
// blocks into segments of this length.
inline constexpr int maxBlockFrames = 1024;

} // namespace plexon
