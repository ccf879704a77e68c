#include "PlexonClipperProcessor.h"

#include "VectorClones.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
struct Curve
{
    double range;        // B0: the threshold plus about 6 dB
    double kneeFactor;   // the curve's input scale
    double outputFactor; // output gain
    double ceiling;      // threshold times output gain

    // Gain for true peak a: the three-segment curve's output over its input, times the output
    // gain. Every branch is computed and one chosen, so that blocks of samples vectorise.
    double gainFor(double a) const noexcept
    {
        const double r = a / range;
        const double bend = 2.0 - 3.0 * a / range;
        const double b = QVLibrary::blend(r > 2.0 / 3.0, range,
                                          QVLibrary::blend(r >= 1.0 / 3.0, range * (3.0 - bend * bend) / 3.0, 2.0 * a));
        return QVLibrary::blend(a != 0.0, kneeFactor * b / a, 0.0) * outputFactor;
    }
};

// samples: the delayed input, clipped in place; windowPeaks: the true-peak detector's window
// peaks for the same indices.
QV_VECTOR_CLONES void clipBlock(const Curve& curve, double* __restrict samples, const double* __restrict windowPeaks,
                                int numFrames)
{
    const Curve c = curve;
    for (int j = 0; j < numFrames; ++j)
    {
        const double o = samples[j];
        const double gain = c.gainFor(std::max(std::abs(o), windowPeaks[j]));
        samples[j] = std::min(o * gain, c.ceiling);
    }
}
} // namespace

PlexonClipperProcessor::PlexonClipperProcessor(int numChannels)
    : Processor(numChannels, 2), detector(numChannels, *this)
{
    using Props = ParameterProperties;
    setParameterProperties({Props("", "", "dB", {}, {}, -30.0, maxThreshold + 0.001, 0.001, 1.0),
                            Props("", "", "dB", {}, {}, -30.0, 30.0, 0.001, 1.0)});
    outputGainFactor = std::pow(10.0, outputGain / 20.0);
    thresholdFactor = std::pow(10.0, threshold / 20.0);
    // Size the detector's buffers now, so that even a stage that never saw a sample rate
    // processes safely.
    detector.prepare();
    rampFactors.resize(TruePeakDetector::maxBlock);
    outputGainRamp.reset(outputGainFactor);
}

void PlexonClipperProcessor::addGainReductionListener(QVLibrary::ValueListener listener)
{
    gainReductionListeners.push_back(listener);
}

void PlexonClipperProcessor::setParameter(int index, double value)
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

void PlexonClipperProcessor::setOutputGainRampSeconds(double seconds)
{
    outputGainRampSeconds = std::max(0.0, seconds);
    outputGainRamp.setLength(static_cast<int>(std::lround(outputGainRampSeconds * getSampleRate())));
}

double PlexonClipperProcessor::getParameter(int index)
{
    return index == 0 ? threshold : index == 1 ? outputGain : 0.0;
}

int PlexonClipperProcessor::getLatency()
{
    return isActive() ? detector.getLatency() : 0;
}

bool PlexonClipperProcessor::isAtRest() const
{
    return detector.isAtRest();
}

void PlexonClipperProcessor::prepare()
{
    detector.prepare();
    setOutputGainRampSeconds(outputGainRampSeconds);
    outputGainRamp.reset(outputGainFactor);
}

void PlexonClipperProcessor::process(double** channels, int numFrames)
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

    // While the output gain ramps, the curve clips at unity output gain and the ramp follows it.
    const bool ramping = outputGainRamp.isRamping();
    const double curveOutputFactor = ramping ? 1.0 : outputGainFactor;
    if (ramping)
    {
        if (static_cast<size_t>(numFrames) > rampFactors.size())
            rampFactors.resize(static_cast<size_t>(numFrames));
        for (int n = 0; n < numFrames; ++n)
            rampFactors[static_cast<size_t>(n)] = outputGainRamp.next();
    }
    outputGainRamp.markRunning();
    const Curve curve {thresholdFactor / kneeFactor, kneeFactor, curveOutputFactor, thresholdFactor * curveOutputFactor};
    for (int c = 0; c < numChannels; ++c)
    {
        int remainder = 0;
        DelayLine& delay = detector.getDelayLine(c, remainder);
        double* samples = channels[c];
        const double* windowPeaks = detector.computeWindowPeaks(c, numFrames);
        delay.process(samples, numFrames);
        // The gain of the last sample, from its delayed input before clipping.
        const double last = samples[numFrames - 1];
        const double gain = curve.gainFor(std::max(std::abs(last), windowPeaks[numFrames - 1]));
        clipBlock(curve, samples, windowPeaks, numFrames);
        if (ramping)
            for (int n = 0; n < numFrames; ++n)
                samples[n] *= rampFactors[static_cast<size_t>(n)];
        const double reduction = gain != 0.0 ? 20.0 * std::log10(gain / curveOutputFactor) : 0.0;
        for (const auto& listener : gainReductionListeners)
            listener(c, reduction);
        detector.appendHistory(c, numFrames);
    }

    postProcess(channels, numFrames);
}
