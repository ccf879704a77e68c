#include "DecoupledPeakDetector.h"

#include "PlexonAssert.h"
#include "Processor.h"

#include <algorithm>
#include <cmath>

namespace plexon
{

namespace
{
// One-pole coefficient for a time value in seconds; the time constant is a quarter of it.
double coefficientFor(double timeValue, double sampleRate)
{
    return timeValue != 0.0 ? 1.0 - std::exp(-1.0 / (timeValue * sampleRate * 0.25)) : 1.0;
}
} // namespace

DecoupledPeakDetector::DecoupledPeakDetector(int channelCount, double attackTime, double releaseTime)
    : numChannels(channelCount), attack(attackTime), release(releaseTime)
{
    PLEXON_ASSERT(numChannels <= maxChannels, "A peak detector serves at most two channels: " << numChannels);
}

void DecoupledPeakDetector::attach(Processor& newOwner)
{
    owner = &newOwner;
    updateCoefficients();
    reset();
}

void DecoupledPeakDetector::updateCoefficients()
{
    if (owner == nullptr)
        return;
    const double fs = owner->getSampleRate();
    if (fs <= 0.0)
        return;
    attackCoef = coefficientFor(attack, fs);
    releaseCoef = coefficientFor(release, fs);
}

void DecoupledPeakDetector::reset()
{
    for (int c = 0; c < numChannels; ++c)
        envelope[c] = peak[c] = 0.0;
}

namespace
{
// One recurrence of processSample: a detector's state for one channel and its block.
struct Chain
{
    const double* input;
    double* output;
    double peak;
    double envelope;
    double attackCoef;
    double releaseCoef;
};

// Advances K independent recurrences side by side, each in order and with processSample's
// arithmetic; all inputs of a sample are read before any output is written, so an output may be
// the input it belongs to.
template <int K>
void runChains(Chain (&chains)[K], int numFrames) noexcept
{
    for (int n = 0; n < numFrames; ++n)
    {
        double x[K];
        for (int k = 0; k < K; ++k)
            x[k] = chains[k].input[n];
        for (int k = 0; k < K; ++k)
        {
            Chain& ch = chains[k];
            ch.peak = std::max(x[k], ch.peak - ch.releaseCoef * ch.peak);
            ch.envelope += ch.attackCoef * (ch.peak - ch.envelope);
            ch.output[n] = ch.envelope;
        }
    }
}

template <int K>
void runChains(Chain* chains, int numFrames) noexcept
{
    Chain local[K];
    std::copy(chains, chains + K, local);
    runChains(local, numFrames);
    std::copy(local, local + K, chains);
}

void runChains(Chain* chains, int count, int numFrames) noexcept
{
    switch (count)
    {
        case 1: runChains<1>(chains, numFrames); break;
        case 2: runChains<2>(chains, numFrames); break;
        case 3: runChains<3>(chains, numFrames); break;
        case 4: runChains<4>(chains, numFrames); break;
        default: break;
    }
}
} // namespace

void DecoupledPeakDetector::processBlocks(double* const* values, int channels, int numFrames) noexcept
{
    if (attackCoef == 0.0 || releaseCoef == 0.0)
        return;
    channels = std::min(channels, maxChannels);
    Chain chains[maxChannels];
    for (int c = 0; c < channels; ++c)
        chains[c] = {values[c], values[c], peak[c], envelope[c], attackCoef, releaseCoef};
    runChains(chains, channels, numFrames);
    for (int c = 0; c < channels; ++c)
    {
        peak[c] = chains[c].peak;
        envelope[c] = chains[c].envelope;
    }
}

void DecoupledPeakDetector::processTogether(DecoupledPeakDetector* const* detectors, int count, int channel,
                                            const double* input, double* const* outputs, int numFrames) noexcept
{
    Chain chains[maxTogether];
    int running = 0;
    for (int d = 0; d < std::min(count, maxTogether); ++d)
    {
        DecoupledPeakDetector& det = *detectors[d];
        if (det.attackCoef == 0.0 || det.releaseCoef == 0.0)
            std::copy(input, input + numFrames, outputs[d]); // unattached: passes its input
        else
            chains[running++] = {input, outputs[d], det.peak[channel], det.envelope[channel], det.attackCoef,
                                 det.releaseCoef};
    }
    runChains(chains, running, numFrames);
    for (int d = 0, r = 0; d < std::min(count, maxTogether); ++d)
    {
        DecoupledPeakDetector& det = *detectors[d];
        if (det.attackCoef == 0.0 || det.releaseCoef == 0.0)
            continue;
        det.peak[channel] = chains[r].peak;
        det.envelope[channel] = chains[r].envelope;
        ++r;
    }
}

void DecoupledPeakDetector::setParameter(int index, double value)
{
    if (index == 0)
        attack = value;
    else if (index == 1)
        release = value;
    else
        return;
    updateCoefficients();
}

double DecoupledPeakDetector::getParameter(int index) const
{
    switch (index)
    {
        case 0: return attack;
        case 1: return release;
        default: return 0.0;
    }
}

std::unique_ptr<Detector> DecoupledPeakDetector::clone() const
{
    return std::make_unique<DecoupledPeakDetector>(numChannels, attack, release);
}

bool DecoupledPeakDetector::isAtRest() const
{
    for (int c = 0; c < numChannels; ++c)
        if (envelope[c] != 0.0 || peak[c] != 0.0)
            return false;
    return true;
}

} // namespace plexon
