#pragma once

namespace plexon
{

// Two doubles processed lane by lane, each lane rounded exactly as a scalar double would be. Two
// channels as the two lanes of one vector share one instruction stream while each channel's
// output stays bit-identical to running it alone.
using DoublePair = double __attribute__((vector_size(16)));

} // namespace plexon
