#include "PlexonClipperProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    }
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

    const double curveRange = thresholdFactor / kneeFactor; // B0: the threshold plus about 6 dB
    const double ceiling = thresholdFactor * outputGainFactor;
    for (int c = 0; c < numChannels; ++c)
    {
        int remainder = 0;
        DelayLine& delay = detector.getDelayLine(c, remainder);
        double* samples = channels[c];
        double gain = 0.0;
        for (int j = 0; j < numFrames; ++j)
        {
            const double o = delay.tick(samples[j]);
            const double a = std::max(std::abs(o), detector.getWindowPeak(c, j));
            const double r = a / curveRange;
            double b;
            if (r > 2.0 / 3.0)
                b = curveRange;
            else if (r >= 1.0 / 3.0)
            {
                const double bend = 2.0 - 3.0 * a / curveRange;
                b = curveRange * (3.0 - bend * bend) / 3.0;
            }
            else
                b = 2.0 * a;
            gain = (a != 0.0 ? kneeFactor * b / a : 0.0) * outputGainFactor;
            samples[j] = std::min(o * gain, ceiling);
        }
        const double reduction = gain != 0.0 ? 20.0 * std::log10(gain) - outputGain : 0.0;
        for (const auto& listener : gainReductionListeners)
            listener(c, reduction);
        detector.appendHistory(c, numFrames);
    }

    postProcess(channels, numFrames);
}
