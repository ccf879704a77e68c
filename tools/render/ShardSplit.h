#pragma once

#include "CommandLineOptions.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What goes to one part as a whole: an album (never split) or a single track, weighed by its audio
// duration.
struct ShardUnit
{
    double seconds = 0.0;
    size_t firstLine = 0; // its first manifest line: the tie-break that keeps the split deterministic
};

// Splits units into `count` parts balanced by duration: longest first, each to the part with the
// least audio so far (the lower index on a tie). The same units give the same split on every
// machine. Returns each unit's part.
std::vector<int> splitIntoShards(const std::vector<ShardUnit>& units, int count);

// The part to render: --shard K/N as given; otherwise the index from the scheduler's environment
// (SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX for Kubernetes, AWS_BATCH_JOB_ARRAY_INDEX) and the
// count from --shards N, else SLURM_ARRAY_TASK_COUNT; the whole manifest when none says. Throws
// UsageError for an index without a count, an index outside the count, or a value that is not a
// whole number. getEnvironment is getenv in the program.
CommandLineOptions::Shard chooseShard(const std::optional<CommandLineOptions::Shard>& explicitShard,
                                      const std::optional<int>& shardCount,
                                      const std::function<const char*(const char*)>& getEnvironment);
