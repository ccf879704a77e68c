/*
 * Splits timed units into balanced parts and picks which part this process renders.
 * splitIntoShards sorts the units longest first, breaking ties by their first line. It then gives
 * each unit to the part with the least accumulated seconds. chooseShard takes an explicit --shard
 * first, otherwise reads an index from the scheduler's environment and a count from --shards or
 * the SLURM task count, and throws UsageError on inconsistent input.
 */
#include "ShardSplit.h"

#include <algorithm>
#include <charconv>
#include <numeric>

std::vector<int> splitIntoShards(const std::vector<ShardUnit>& units, int count)
{
    std::vector<size_t> order(units.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The firstLine tie-break makes the order total when lines differ, so the unstable sort still
    // gives one result.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (units[a].seconds != units[b].seconds)
            return units[a].seconds > units[b].seconds;
        return units[a].firstLine < units[b].firstLine;
    });
    // A count below 1 acts as one part. Example with 2 parts: 5, 4, 3 and 3 seconds go to parts 0,
    // 1, 1 and 0, giving loads of 8 and 7.
    std::vector<double> load(static_cast<size_t>(std::max(count, 1)), 0.0);
    std::vector<int> part(units.size(), 0);
    for (const size_t unit : order)
    {
        // min_element returns the first minimum, so ties go to the lower index.
        const auto lightest = std::min_element(load.begin(), load.end()) - load.begin();
        part[unit] = static_cast<int>(lightest);
        load[static_cast<size_t>(lightest)] += units[unit].seconds;
    }
    return part;
}

namespace
{
// from_chars accepts only plain decimal digits with an optional '-'. "3 " or "+3" fail, and "-1"
// parses but is rejected. Null gives no value rather than throwing.
std::optional<int> wholeNumber(const char* text)
{
    if (text == nullptr)
        return std::nullopt;
    const std::string_view view(text);
    int value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (view.empty() || error != std::errc() || end != view.data() + view.size() || value < 0)
        throw UsageError(std::string("the scheduler's part index must be a whole number, got '") + text + "'");
    return value;
}
} // namespace

CommandLineOptions::Shard chooseShard(const std::optional<CommandLineOptions::Shard>& explicitShard,
                                      const std::optional<int>& shardCount,
                                      const std::function<const char*(const char*)>& getEnvironment)
{
    if (explicitShard)
        return *explicitShard;

    std::optional<int> index;
    std::string indexSource;
    // The first variable set and non-empty, in this order, decides the index; later ones are not
    // read.
    for (const char* variable : {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX", "AWS_BATCH_JOB_ARRAY_INDEX"})
        if (const char* value = getEnvironment(variable); value != nullptr && *value != '\0')
        {
            index = wholeNumber(value);
            indexSource = variable;
            break;
        }
    // A single index resubmitted (sbatch --array=3) sees a task count of 1: --shards wins.
    std::optional<int> count = shardCount;
    // SLURM's task count is used only when SLURM gave the index and --shards did not give the
    // count.
    if (!count && indexSource == "SLURM_ARRAY_TASK_ID")
        if (const char* value = getEnvironment("SLURM_ARRAY_TASK_COUNT"); value != nullptr && *value != '\0')
            count = wholeNumber(value);

    if (!index)
    {
        if (shardCount && *shardCount > 1)
            throw UsageError("--shards N needs the part's index: --shard K/N, or SLURM_ARRAY_TASK_ID, "
                             "JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX in the environment");
        // No index and at most one part means the whole manifest.
        return {0, 1};
    }
    // Also rejects a count of 0 read from the environment.
    if (!count || *count < 1)
        throw UsageError(indexSource + " is set but the number of parts is not: give --shards N");
    if (*index >= *count)
        throw UsageError(indexSource + "=" + std::to_string(*index) + " is outside the " + std::to_string(*count)
                         + " parts; give --shards N with N above the highest index");
    return {*index, *count};
}
