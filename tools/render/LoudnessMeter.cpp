/*
 * K-weights interleaved mono or stereo audio per channel and sums its squares into 100 ms
 * segments; each finished segment feeds the 400 ms gating blocks and, in full scope, the 3 s
 * short-term energies used for loudness range. Only a ring of the last 30 segment sums is kept of
 * the audio itself. Peaks go to a separate true-peak meter. getFigures can be called at any point
 * and reflects the segments finished so far.
 */
#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
double gainToDb(double gain)
{
    return gain > 0.0 ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity();
}
} // namespace

LoudnessMeter::LoudnessMeter(int channels, int sampleRate, Scope meterScope)
    : numChannels(channels), scope(meterScope), segmentLength((sampleRate + 5) / 10),
      recentSegments(shortTermSegments, 0.0)
{
    if (numChannels < 1 || numChannels > 2 || sampleRate < 8000 || sampleRate > 768000)
        throw std::runtime_error("cannot measure loudness of " + std::to_string(numChannels) + " channel(s) at "
                                 + std::to_string(sampleRate) + " Hz");
    filters.resize(static_cast<size_t>(numChannels));
    for (auto& filter : filters)
        filter.design(sampleRate);
    if (scope == Scope::full)
        peaks = std::make_unique<TruePeakMeter>(numChannels, sampleRate);
}

void LoudnessMeter::add(const double* interleaved, int numFrames)
{
    if (peaks)
        peaks->add(interleaved, numFrames);
    for (int done = 0; done < numFrames;)
    {
        // A call is split at segment boundaries: with 4410-frame segments, 4000 filled and 1024
        // frames added, 410 frames close the segment and 614 begin the next.
        const int count = std::min(numFrames - done, segmentLength - segmentFill);
        const double* piece = interleaved + static_cast<size_t>(done) * static_cast<size_t>(numChannels);
        for (int c = 0; c < numChannels; ++c)
            segmentSum += filters[static_cast<size_t>(c)].sumOfSquares(piece + c, count, numChannels);
        segmentFill += count;
        done += count;
        if (segmentFill == segmentLength)
            finishSegment();
    }
}

void LoudnessMeter::finishSegment()
{
    // Indexing by segmentsDone modulo the ring size overwrites the oldest sum.
    recentSegments[static_cast<size_t>(segmentsDone % shortTermSegments)] = segmentSum;
    if (keepSegments)
        segmentEnergies.push_back(static_cast<float>(segmentSum / segmentLength));
    ++segmentsDone;
    segmentSum = 0.0;
    segmentFill = 0;

    // Returns the mean square per frame over the last `segments` sums; it is only called once
    // segmentsDone reaches `segments`, so the ring index never goes negative.
    const auto sumOfLast = [&](int segments) {
        double sum = 0.0;
        for (int i = 1; i <= segments; ++i)
            sum += recentSegments[static_cast<size_t>((segmentsDone - i) % shortTermSegments)];
        return sum / (static_cast<double>(segments) * segmentLength);
    };
    // From the fourth segment on, every segment closes a block, so 400 ms blocks step by 100 ms.
    if (segmentsDone >= blockSegments)
        blocks.add(sumOfLast(blockSegments));
    // Short-term blocks overlap by two thirds: the first ends at 3 s, the next every second after.
    if (scope == Scope::full && segmentsDone >= shortTermSegments
        && (segmentsDone - shortTermSegments) % shortTermHopSegments == 0)
    {
        const double energy = sumOfLast(shortTermSegments);
        if (GatingBlocks::passesAbsoluteGate(energy))
            shortTermEnergies.push_back(energy);
    }
}

double LoudnessMeter::getIntegratedLufs() const
{
    return blocks.integratedLufs();
}

double LoudnessMeter::combinedIntegratedLufs(const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<const GatingBlocks*> records;
    for (const LoudnessMeter* meter : meters)
        records.push_back(&meter->blocks);
    return GatingBlocks::combinedIntegratedLufs(records);
}

double LoudnessMeter::getLoudnessRangeLu() const
{
    // EBU Tech 3342: the short-term loudnesses within 20 LU of their mean power, from the 10th to
    // the 95th percentile (nearest rank).
    if (shortTermEnergies.empty())
        return 0.0;
    std::vector<double> sorted = shortTermEnergies;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0.0;
    for (const double energy : sorted)
        mean += energy;
    mean /= static_cast<double>(sorted.size());
    // A relative gate of mean times 0.01 is 20 LU below the mean power; lower_bound finds the
    // first sorted energy at or above it.
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), mean * 0.01);
    const auto gated = static_cast<size_t>(sorted.end() - first);
    if (gated == 0)
        return 0.0;
    // Nearest rank is index round((n - 1) × p): with 11 gated energies, the low is index 1 and the
    // high index 10.
    const double low = first[static_cast<std::ptrdiff_t>(static_cast<double>(gated - 1) * 0.1 + 0.5)];
    const double high = first[static_cast<std::ptrdiff_t>(static_cast<double>(gated - 1) * 0.95 + 0.5)];
    return GatingBlocks::toLufs(high) - GatingBlocks::toLufs(low);
}

LoudnessFigures LoudnessMeter::getFigures() const
{
    LoudnessFigures figures;
    figures.integratedLufs = getIntegratedLufs();
    // With integratedOnly scope peaks is null, so range and peaks keep their zero defaults.
    if (scope == Scope::full)
    {
        figures.loudnessRangeLu = getLoudnessRangeLu();
        figures.truePeakDbtp = gainToDb(peaks->getTruePeak());
        figures.samplePeakDbfs = gainToDb(peaks->getSamplePeak());
    }
    return figures;
}
