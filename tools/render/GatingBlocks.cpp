/*
 * Keeps the mean square of each gating block that passes the absolute gate, and computes BS.1770
 * integrated loudness from one set of blocks or several pooled together. combinedIntegratedLufs
 * gates in two passes: it first averages every kept block to place the relative gate, then
 * averages only the blocks at or above that gate. The histogram pair stores blocks as rounded
 * loudness steps and rebuilds each block at its step's loudness.
 */
#include "GatingBlocks.h"

#include <cmath>
#include <map>

namespace
{
// BS.1770: loudness = -0.691 + 10 log10 of the channel-weighted mean square.
constexpr double loudnessOffset = -0.691;

double meanSquareOf(double lufs)
{
    // This is the inverse of toLufs. For example, -70 LUFS gives 10^((-70 + 0.691) / 10) =
    // 10^-6.9309.
    return std::pow(10.0, (lufs - loudnessOffset) / 10.0);
}

// The gate is converted once, from LUFS to a mean square, so add compares mean squares directly.
const double absoluteGate = meanSquareOf(GatingBlocks::absoluteGateLufs);
} // namespace

double GatingBlocks::toLufs(double meanSquare)
{
    return meanSquare > 0.0 ? loudnessOffset + 10.0 * std::log10(meanSquare) : -HUGE_VAL;
}

bool GatingBlocks::passesAbsoluteGate(double meanSquare)
{
    return meanSquare >= absoluteGate;
}

void GatingBlocks::add(double meanSquare)
{
    if (passesAbsoluteGate(meanSquare))
        energies.push_back(meanSquare);
}

double GatingBlocks::integratedLufs() const
{
    return combinedIntegratedLufs({this});
}

double GatingBlocks::combinedIntegratedLufs(const std::vector<const GatingBlocks*>& records)
{
    double sum = 0.0;
    size_t count = 0;
    for (const GatingBlocks* record : records)
        for (const double energy : record->energies)
        {
            sum += energy;
            ++count;
        }
    if (count == 0)
        return -HUGE_VAL;

    // The relative gate sits 10 LU below the mean of the blocks that passed the absolute gate:
    // that mean times 10^(-10/10), which is one tenth.
    const double relativeGate = sum / static_cast<double>(count) * std::pow(10.0, relativeGateLu / 10.0);
    sum = 0.0;
    count = 0;
    for (const GatingBlocks* record : records)
        for (const double energy : record->energies)
            if (energy >= relativeGate)
            {
                sum += energy;
                ++count;
            }
    return count > 0 ? toLufs(sum / static_cast<double>(count)) : -HUGE_VAL;
}

std::vector<std::pair<int, int>> GatingBlocks::toHistogram(double stepLu) const
{
    std::map<int, int> counts;
    for (const double energy : energies)
        ++counts[static_cast<int>(std::lround(toLufs(energy) / stepLu))];
    return {counts.begin(), counts.end()};
}

GatingBlocks GatingBlocks::fromHistogram(const std::vector<std::pair<int, int>>& histogram, double stepLu)
{
    GatingBlocks blocks;
    for (const auto& [step, count] : histogram)
        for (int i = 0; i < count; ++i)
            blocks.add(meanSquareOf(step * stepLu));
    return blocks;
}
