/*
 * Measures the K-weighted loudness of a reference and a processed signal over a sliding window of
 * gated blocks. The smoothed difference between them becomes a gain on the processed signal, and
 * that gain never raises it. process feeds both signals through their filters into per-block sums.
 * At each block boundary, finishBlock stores the gated block means in a ring, recomputes both
 * window loudnesses and sets the gain target. prepare must run before process, and reset and
 * setActive restart the measurement.
 */
#include "LoudnessMatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plexon
{

void LoudnessMatcher::prepare(double sampleRate, int numChannels)
{
    // Channels are clamped to 0..maxChannels, but every filter is designed, so a later call with
    // more channels still finds designed filters.
    channels = std::clamp(numChannels, 0, maxChannels);
    for (int c = 0; c < maxChannels; ++c)
    {
        referenceFilter[c].design(sampleRate);
        processedFilter[c].design(sampleRate);
    }
    // Rounded to whole samples and at least 1, so the block loop in process always advances.
    blockLength = std::max(1, static_cast<int>(std::lround(blockSeconds * sampleRate)));
    const auto windowBlocks = static_cast<size_t>(std::lround(windowSeconds / blockSeconds));
    referenceBlocks.assign(windowBlocks, 0.0);
    processedBlocks.assign(windowBlocks, 0.0);
    blockCounted.assign(windowBlocks, 0);
    // One-pole coefficient per block, used in finishBlock to smooth the difference.
    smoothingFactor = std::exp(-blockSeconds / smoothingSeconds);
    // A gain change ramps over one measurement block.
    gain.setLength(blockLength);
    reset();
}

void LoudnessMatcher::reset() noexcept
{
    for (int c = 0; c < maxChannels; ++c)
    {
        referenceFilter[c].clear();
        processedFilter[c].clear();
    }
    blockFill = 0;
    referenceSum = processedSum = 0.0;
    std::fill(referenceBlocks.begin(), referenceBlocks.end(), 0.0);
    std::fill(processedBlocks.begin(), processedBlocks.end(), 0.0);
    std::fill(blockCounted.begin(), blockCounted.end(), 0);
    nextBlock = 0;
    smoothedDifference = 0.0;
    measured = false;
    // Unity at once, and every later target in a ramp: the first measurement must not step.
    gain.reset(1.0);
    gain.markRunning();
}

void LoudnessMatcher::setActive(bool shouldBeActive)
{
    if (shouldBeActive == active)
        return;
    active = shouldBeActive;
    if (active)
    {
        // Start from the gain in use (a switch back on during the return to unity does not step),
        // but measure afresh: the previous measurement is stale.
        const double held = gain.getTarget();
        reset();
        gain.reset(held);
        gain.markRunning();
    }
    else
        gain.setTarget(1.0);
}

double LoudnessMatcher::toLufs(double meanSquare) noexcept
{
    // The BS.1770 mean-square-to-LUFS conversion. Silence (0) gives minus infinity, which fails
    // every gate.
    return meanSquare > 0.0 ? -0.691 + 10.0 * std::log10(meanSquare) : -std::numeric_limits<double>::infinity();
}

void LoudnessMatcher::finishBlock() noexcept
{
    const double referenceMean = referenceSum / blockLength;
    const double processedMean = processedSum / blockLength;
    referenceSum = processedSum = 0.0;
    blockFill = 0;
    // A block counts only if both signals pass the gate. Both windows therefore average the same
    // blocks, so their difference compares like with like.
    const bool counts = toLufs(referenceMean) > absoluteGateLufs && toLufs(processedMean) > absoluteGateLufs;
    const auto index = static_cast<size_t>(nextBlock);
    referenceBlocks[index] = counts ? referenceMean : 0.0;
    processedBlocks[index] = counts ? processedMean : 0.0;
    blockCounted[index] = counts ? 1 : 0;
    // The ring wraps, so each new block overwrites the oldest.
    nextBlock = (nextBlock + 1) % static_cast<int>(referenceBlocks.size());

    const double referenceLoudness = getReferenceLoudness();
    const double processedLoudness = getProcessedLoudness();
    if (!std::isfinite(referenceLoudness) || !std::isfinite(processedLoudness))
        return; // nothing counted in the window: hold
    const double difference = processedLoudness - referenceLoudness;
    // Exponential smoothing s = d + a * (s - d). The first measurement is taken as it is, not
    // pulled from 0.
    smoothedDifference = measured ? difference + smoothingFactor * (smoothedDifference - difference) : difference;
    measured = true;
    if (active)
        gain.setTarget(gainForDifference(smoothedDifference));
}

double LoudnessMatcher::gainForDifference(double differenceLu) noexcept
{
    // Only attenuates: a difference of 6 LU gives 10^(-6/20) ≈ 0.501, while any negative
    // difference gives 1.
    return std::pow(10.0, -std::max(0.0, differenceLu) / 20.0);
}

void LoudnessMatcher::continueFrom(double differenceLu, bool atOnce) noexcept
{
    // Ignored while inactive or for a non-finite difference, so the current gain stays.
    if (!active || !std::isfinite(differenceLu))
        return;
    smoothedDifference = differenceLu;
    measured = true;
    if (atOnce)
    {
        // Jumps straight to the gain; markRunning still makes later targets ramp.
        gain.reset(gainForDifference(differenceLu));
        gain.markRunning();
    }
    else
        gain.setTarget(gainForDifference(differenceLu));
}

double LoudnessMatcher::windowLoudness(const std::vector<double>& blocks) const noexcept
{
    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (blockCounted[i] != 0)
            sum += blocks[i], ++count;
    return count > 0 ? toLufs(sum / count) : -std::numeric_limits<double>::infinity();
}

void LoudnessMatcher::process(const double* const* reference, double** processed, int numFrames) noexcept
{
    // The measurement sees the processed signal before the gain, so the gain never feeds back
    // into its own estimate. It runs in pieces that end on block boundaries.
    if (active)
    {
        for (int start = 0; start < numFrames;)
        {
            // Stops each piece at the block boundary. With blockLength 4800, blockFill 4000 and
            // 1024 frames, the pieces are 800 frames, which finishes the block, and then 224.
            const int count = std::min(numFrames - start, blockLength - blockFill);
            for (int c = 0; c < channels; ++c)
            {
                // Planar buffers, so the default stride of 1 applies. Each filter keeps its memory
                // across pieces and calls.
                referenceSum += referenceFilter[c].sumOfSquares(reference[c] + start, count);
                processedSum += processedFilter[c].sumOfSquares(processed[c] + start, count);
            }
            blockFill += count;
            start += count;
            if (blockFill == blockLength)
                finishBlock();
        }
    }

    // At steady unity the samples are left untouched. markRunning makes the next target ramp
    // instead of stepping.
    if (!gain.isRamping() && gain.getTarget() == 1.0)
    {
        gain.markRunning();
        return;
    }
    for (int n = 0; n < numFrames; ++n)
    {
        // One gain value per frame, shared by all channels, so the channel balance is kept.
        const double factor = gain.next();
        for (int c = 0; c < channels; ++c)
            processed[c][n] *= factor;
    }
}

} // namespace plexon
