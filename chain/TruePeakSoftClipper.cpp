#include "TruePeakSoftClipper.h"

#include "VectorClones.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plexon
{

namespace
{
struct Curve
{
    double range;        // B0: the threshold plus about 6 dB
    double kneeFactor;   // the curve's input scale
    double ceiling;      // the threshold

    // Gain for true peak a: the three-segment curve's output over its input. Every branch is
    // computed and one chosen, so that blocks of samples vectorise. One division per sample: the
    // segments are chosen on a / B0 taken as a times 1 / B0 (both from the caller, once per
    // block), which moves a boundary by an ulp at most where the curve is continuous.
    double gainFor(double a, double inverseRange, double rangeThird) const noexcept
    {
        const double r = a * inverseRange;
        const double bend = 2.0 - 3.0 * r;
        const double b = blend(r > 2.0 / 3.0, range, blend(r >= 1.0 / 3.0, rangeThird * (3.0 - bend * bend), 2.0 * a));
        return blend(a != 0.0, kneeFactor * b / a, 0.0);
    }
};

constexpr int radius = TruePeakSoftClipper::gainSmoothingRadius;
constexpr int history = 2 * radius;
// Triangular window of 2 * radius + 1 taps summing to 1: weights 1, 2, .. radius + 1, .. 2, 1.
constexpr double smoothingNorm = 1.0 / ((radius + 1) * (radius + 1));

// gains[j]: the curve's gain for the detector-delayed sample samples[j], whose true-peak window
// peak is windowPeaks[j].
PLEXON_VECTOR_CLONES void computeGains(const Curve& curve, const double* __restrict samples,
                                   const double* __restrict windowPeaks, double* __restrict gains, int numFrames)
{
    const Curve c = curve;
    const double inverseRange = 1.0 / c.range;
    const double rangeThird = c.range / 3.0;
    for (int j = 0; j < numFrames; ++j)
        gains[j] = c.gainFor(std::max(std::abs(samples[j]), windowPeaks[j]), inverseRange, rangeThird);
}

// samples[j] (delayed by a further radius samples) times the triangular average of
// gains[j .. j + 2 radius], whose centre belongs to it; never above the ceiling.
PLEXON_VECTOR_CLONES void applySmoothedGains(double ceiling, const double* __restrict gains, double* __restrict samples,
                                         int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
    {
        double sum = 0.0;
        for (int i = 0; i <= history; ++i)
            sum += (radius + 1 - std::abs(i - radius)) * gains[j + i];
        samples[j] = std::min(samples[j] * (sum * smoothingNorm), ceiling);
    }
}
} // namespace

TruePeakSoftClipper::TruePeakSoftClipper(int numChannels)
    : Processor(numChannels, 2), detector(numChannels, *this, TruePeakUpsampler::Table::fullBand)
{
    using Props = ParameterProperties;
    setParameterProperties({Props("", "", "dB", {}, {}, -30.0, maxThreshold + 0.001, 0.001, 1.0),
                            Props("", "", "dB", {}, {}, -30.0, 30.0, 0.001, 1.0)});
    outputGainFactor = std::pow(10.0, outputGain / 20.0);
    thresholdFactor = std::pow(10.0, threshold / 20.0);
    // Size the detector's buffers now, so that even a stage that never saw a sample rate
    // processes safely.
    detector.prepare();
    resetSmoothing();
    rampFactors.resize(TruePeakDetector::maxBlock);
    outputGainRamp.reset(outputGainFactor);
}

void TruePeakSoftClipper::addGainReductionListener(ValueListener listener)
{
    gainReductionListeners.push_back(listener);
}

void TruePeakSoftClipper::setParameter(int index, double value)
{
    if (index == 0)
    {
        threshold = value;
        thresholdFactor = std::pow(10.0, value / 20.0);
    }
    else if (index == 1)
    {
        outputGain = value;
        outputGainFactor = std::pow(10.0, value / 20.0);
        outputGainRamp.setTarget(outputGainFactor);
    }
}

void TruePeakSoftClipper::setOutputGainRampSeconds(double seconds)
{
    outputGainRampSeconds = std::max(0.0, seconds);
    outputGainRamp.setLength(static_cast<int>(std::lround(outputGainRampSeconds * getSampleRate())));
}

double TruePeakSoftClipper::getParameter(int index)
{
    return index == 0 ? threshold : index == 1 ? outputGain : 0.0;
}

int TruePeakSoftClipper::getLatency()
{
    return isActive() ? detector.getLatency() + gainSmoothingRadius : 0;
}

bool TruePeakSoftClipper::isAtRest() const
{
    for (const auto& delay : smoothingDelay)
        if (!delay.isSilent())
            return false;
    return detector.isAtRest();
}

void TruePeakSoftClipper::resetSmoothing()
{
    for (int c = 0; c < 2; ++c)
    {
        smoothingDelay[c].setSize(gainSmoothingRadius, true);
        rawGains[c].assign(history + TruePeakDetector::maxBlock, 0.0);
    }
}

void TruePeakSoftClipper::prepare()
{
    ceilingMarginFactor = getSampleRate() < TruePeakDetector::highRateThreshold
                              ? std::pow(10.0, -lowRateCeilingMarginDb / 20.0)
                              : 1.0;
    detector.prepare();
    resetSmoothing();
    setOutputGainRampSeconds(outputGainRampSeconds);
    outputGainRamp.reset(outputGainFactor);
}

void TruePeakSoftClipper::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    const int numChannels = getNumOfChannels();

    if (!isActive())
    {
        for (int c = 0; c < numChannels; ++c)
            for (const auto& listener : gainReductionListeners)
                listener(c, 0.0);
        postProcess(channels, numFrames);
        return;
    }

    detector.upsample(channels, numFrames);
    if (numFrames < 1)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            for (const auto& listener : gainReductionListeners)
                listener(c, std::numeric_limits<double>::max());
            detector.appendHistory(c, 0);
        }
        postProcess(channels, numFrames);
        return;
    }

    // The curve clips at unity output gain, so that the smoothed gains never mix two output
    // gains; the output gain, ramping or held, follows.
    const bool ramping = outputGainRamp.isRamping();
    if (ramping)
    {
        if (static_cast<size_t>(numFrames) > rampFactors.size())
            rampFactors.resize(static_cast<size_t>(numFrames));
        for (int n = 0; n < numFrames; ++n)
            rampFactors[static_cast<size_t>(n)] = outputGainRamp.next();
    }
    outputGainRamp.markRunning();
    const double ceiling = thresholdFactor * ceilingMarginFactor;
    const Curve curve {ceiling / kneeFactor, kneeFactor, ceiling};
    for (int c = 0; c < numChannels; ++c)
    {
        int remainder = 0;
        DelayLine& delay = detector.getDelayLine(c, remainder);
        double* samples = channels[c];
        const double* windowPeaks = detector.computeWindowPeaks(c, numFrames);
        delay.process(samples, numFrames);
        std::vector<double>& gains = rawGains[c];
        if (gains.size() < static_cast<size_t>(history + numFrames))
            gains.resize(static_cast<size_t>(history + numFrames));
        computeGains(curve, samples, windowPeaks, gains.data() + history, numFrames);
        // The gain of the last sample, from its delayed input before clipping.
        const double gain = gains[static_cast<size_t>(history + numFrames - 1)];
        smoothingDelay[c].process(samples, numFrames);
        applySmoothedGains(curve.ceiling, gains.data(), samples, numFrames);
        std::copy(gains.begin() + numFrames, gains.begin() + numFrames + history, gains.begin());
        if (ramping)
            for (int n = 0; n < numFrames; ++n)
                samples[n] *= rampFactors[static_cast<size_t>(n)];
        else if (outputGainFactor != 1.0)
            for (int n = 0; n < numFrames; ++n)
                samples[n] *= outputGainFactor;
        const double reduction = gain != 0.0 ? 20.0 * std::log10(gain) : 0.0;
        for (const auto& listener : gainReductionListeners)
            listener(c, reduction);
        detector.appendHistory(c, numFrames);
    }

    postProcess(channels, numFrames);
}

} // namespace plexon
