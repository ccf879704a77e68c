#include "DecoupledPeakDetector.h"

#include "Processor.h"
#include "QVAssert.h"

#include <algorithm>
#include <cmath>

namespace QVLibrary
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
    QV_ASSERT(numChannels <= maxChannels, "A peak detector serves at most two channels: " << numChannels);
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

void DecoupledPeakDetector::processBlocks(double* const* values, int channels, int numFrames) noexcept
{
    if (attackCoef == 0.0 || releaseCoef == 0.0)
        return;
    const double a = attackCoef;
    const double r = releaseCoef;
    if (channels >= 2)
    {
        double* __restrict left = values[0];
        double* __restrict right = values[1];
        double peakL = peak[0], peakR = peak[1];
        double envelopeL = envelope[0], envelopeR = envelope[1];
        for (int n = 0; n < numFrames; ++n)
        {
            peakL = std::max(left[n], peakL - r * peakL);
            peakR = std::max(right[n], peakR - r * peakR);
            envelopeL += a * (peakL - envelopeL);
            envelopeR += a * (peakR - envelopeR);
            left[n] = envelopeL;
            right[n] = envelopeR;
        }
        peak[0] = peakL;
        peak[1] = peakR;
        envelope[0] = envelopeL;
        envelope[1] = envelopeR;
        return;
    }
    if (channels == 1)
    {
        double* v = values[0];
        double p = peak[0], e = envelope[0];
        for (int n = 0; n < numFrames; ++n)
        {
            p = std::max(v[n], p - r * p);
            e += a * (p - e);
            v[n] = e;
        }
        peak[0] = p;
        envelope[0] = e;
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

} // namespace QVLibrary
