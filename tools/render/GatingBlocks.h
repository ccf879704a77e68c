#pragma once

#include <utility>
#include <vector>

// The 400 ms gating blocks of a programme (BS.1770: overlapping by 75 %, one every 100 ms), as
// K-weighted mean squares summed over the channels, kept once measured so that the integrated
// loudness of several programmes measured as one (an album from its tracks) needs nothing else of
// their meters. Blocks under the absolute gate (-70 LUFS) never count and are not kept; the rest
// take 8 bytes each, about 280 kB for an hour.
class GatingBlocks
{
public:
    static constexpr double absoluteGateLufs = -70.0;
    static constexpr double relativeGateLu = -10.0;

    // BS.1770 loudness of a channel-weighted mean square: -infinity for 0.
    static double toLufs(double meanSquare);
    static bool passesAbsoluteGate(double meanSquare);

    // Keeps a block's mean square if it passes the absolute gate.
    void add(double meanSquare);

    double integratedLufs() const;

    // A compact form to store: the blocks' loudness in steps of stepLu, as (step, count) pairs in
    // ascending order, and the blocks back from it (each at its step's loudness), so that loudness
    // measured from stored blocks is within half a step of the exact figure.
    std::vector<std::pair<int, int>> toHistogram(double stepLu) const;
    static GatingBlocks fromHistogram(const std::vector<std::pair<int, int>>& histogram, double stepLu);

    // The integrated loudness of all the records' blocks pooled, gated as one programme;
    // -infinity when no block passes the gates or there are no records.
    static double combinedIntegratedLufs(const std::vector<const GatingBlocks*>& records);

private:
    std::vector<double> energies;
};
