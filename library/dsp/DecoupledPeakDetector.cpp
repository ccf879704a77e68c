#include "DecoupledPeakDetector.h"

#include "Processor.h"
#include "QVAssert.h"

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
