/*
 * Runs a child processor at an integer multiple of the host rate. Each block is upsampled into
 * per-channel work buffers and fed to the child in chunks of at most maxChildBlock samples. It is
 * then delayed so that the total latency falls on a whole host sample, and downsampled back into
 * the caller's arrays. The factor parameter holds the base-2 exponent of the factor; setParameter
 * applies it to both resamplers and asks for reinitialisation. prepare must follow setResamplers
 * or any factor change, because it sizes the work buffers and the compensation delay that process
 * checks.
 */
#include "ResamplingProcessor.h"

#include "PlexonAssert.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace plexon
{

// Registers the one factor parameter; the other constructor leaves parameter properties to callers
// that declare more.
ResamplingProcessor::ResamplingProcessor(int numChannels, std::unique_ptr<Processor> child, int maxChildBlock)
    : ResamplingProcessor(numChannels, 1, std::move(child), maxChildBlock)
{
    setParameterProperties({makeFactorParameter()});
}

ResamplingProcessor::ResamplingProcessor(int numChannels, int numParameters, std::unique_ptr<Processor> child,
                                         int maxChildBlock)
    : HierarchicalProcessor(numChannels, numParameters, 1), maxChildBlock(maxChildBlock), work(2), delay(2)
{
    PLEXON_ASSERT(numChannels <= 2, "Resampling processors take one or two channels: " << numChannels);
    PLEXON_ASSERT(child != nullptr, "A resampling processor needs a child");
    PLEXON_ASSERT(maxChildBlock >= 1, "The child block limit must be positive: " << maxChildBlock);
    setChild(0, std::move(child));
}

Controllable::ParameterProperties ResamplingProcessor::makeFactorParameter()
{
    // Exponent range 0 to 3, default 1, step 1. The display shifts the truncated exponent, so 2
    // shows as "4x"; the clamp keeps the shift inside an int.
    return ParameterProperties("", "", "", {}, {}, 0.0, 3.0, 1.0, 1.0,
                               [](const ParameterProperties&, double value) {
                                   const int exponent = std::clamp(static_cast<int>(value), 0, 30);
                                   return std::to_string(1 << exponent) + "x";
                               });
}

void ResamplingProcessor::setResamplers(ResamplerBase* up, ResamplerBase* down) noexcept
{
    upsampler = up;
    downsampler = down;
}

int ResamplingProcessor::getFactor() const
{
    // With no upsampler the factor is 1, so process passes blocks straight to the child.
    return upsampler != nullptr ? upsampler->getFactor() : 1;
}

double ResamplingProcessor::getParameter(int index)
{
    if (index == 0)
        return std::trunc(std::log2(static_cast<double>(getFactor())));
    return 0.0;
}

void ResamplingProcessor::setParameter(int index, double value)
{
    if (index != 0 || upsampler == nullptr || downsampler == nullptr)
        return;
    // The value is truncated before shifting: 2.7 gives exponent 2, factor 4.
    const int factor = 1 << std::clamp(static_cast<int>(value), 0, 30);
    upsampler->setFactor(factor);
    downsampler->setFactor(factor);
    markNeedsInitialization();
}

int ResamplingProcessor::compensationFor(int childLatency) const
{
    const int factor = getFactor();
    if (childLatency == 0 || factor == 1)
        return 0;
    // Pads the child's latency up to the next multiple of the factor, e.g. factor 4 with child
    // latency 6 gives 2, for 8 high-rate samples in total.
    return factor - childLatency % factor;
}

void ResamplingProcessor::prepare()
{
    if (upsampler != nullptr)
        upsampler->prepareResampler();
    if (downsampler != nullptr)
        downsampler->prepareResampler();

    const int factor = getFactor();
    Processor& child = *getChild(0);
    // The child is given the high rate and reinitialised unless the upsampler reports itself as a
    // downsampler.
    if (upsampler == nullptr || !upsampler->isDownsampler())
    {
        storeChildSampleRate(child, factor * getSampleRate());
        child.reinitialize();
    }

    int room = 0;
    // Room for the longer of the two resamplers' outputs at the largest host block; with either
    // resampler missing the buffers stay empty.
    if (upsampler != nullptr && downsampler != nullptr)
        room = std::max(upsampler->getOutputLength(maxHostBlock, -1), downsampler->getOutputLength(maxHostBlock, -1));
    for (SampleVector& buffer : work)
    {
        buffer.resize(room);
        // Clearing the buffers leaves them at their fill value, which isAtRest expects.
        buffer.clear(room);
    }

    const int compensation = compensationFor(child.getLatency());
    for (DelayLine& line : delay)
        line.setSize(compensation, true);
}

int ResamplingProcessor::getLatency()
{
    const int childLatency = getChild(0)->getLatency();
    const int factor = getFactor();
    if (factor == 1)
        return childLatency;
    // Integer division: up 63, child 6, compensation 2 and down 63 at factor 4 give 134 / 4 = 33
    // host samples.
    return (upsampler->getLatency() + childLatency + compensationFor(childLatency) + downsampler->getLatency()) /
           factor;
}

void ResamplingProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    Processor& child = *getChild(0);
    const int factor = getFactor();
    if (factor == 1)
    {
        child.process(channels, numFrames);
        postProcess(channels, numFrames);
        return;
    }

    const int numChannels = getNumOfChannels();
    // Each block resizes the buffers to its own larger output length, the upsampler's scratch
    // included.
    const int room =
        std::max(upsampler->getOutputLength(numFrames, -1), downsampler->getOutputLength(numFrames, -1));
    for (int c = 0; c < numChannels; ++c)
    {
        work[static_cast<size_t>(c)].resize(room);
        workPointers[c] = work[static_cast<size_t>(c)].getData();
    }
    const int dlsize = compensationFor(child.getLatency());
    for (int c = 0; c < numChannels; ++c)
        PLEXON_ASSERT(delay[static_cast<size_t>(c)].getSize() == dlsize,
                      "Compensation delay not set up properly in Processor ID " << getProcessorID());

    upsampler->resample(channels, workPointers, numFrames);

    // The child sees the high-rate block in equal chunks (the last one shorter) of at most
    // maxChildBlock samples.
    const int highRateFrames = numFrames * factor;
    // Halving keeps chunks equal: 1024 high-rate frames with a limit of 300 become 512 and then
    // 256, in four calls.
    int chunk = highRateFrames;
    while (chunk > maxChildBlock)
        chunk /= 2;
    double* piece[2] = {};
    for (int start = 0; start < highRateFrames; start += chunk)
    {
        for (int c = 0; c < numChannels; ++c)
            piece[c] = workPointers[c] + start;
        child.process(piece, std::min(chunk, highRateFrames - start));
    }

    // The compensation runs after the child and before the downsampler, on the whole high-rate
    // block.
    if (dlsize > 0)
        for (int c = 0; c < numChannels; ++c)
            delay[static_cast<size_t>(c)].process(workPointers[c], highRateFrames);

    downsampler->resample(workPointers, channels, highRateFrames);
    postProcess(channels, numFrames);
}

bool ResamplingProcessor::isAtRest() const
{
    if (upsampler != nullptr && !upsampler->isAtRest())
        return false;
    if (downsampler != nullptr && !downsampler->isAtRest())
        return false;
    if (!getChild(0)->isAtRest())
        return false;
    // Signal left in a work buffer or a delay line also counts as state.
    for (size_t c = 0; c < work.size(); ++c)
        if (!work[c].holdsOnlyFillValue() || !delay[c].isSilent())
            return false;
    return true;
}

} // namespace plexon
