/*
 * A true-peak de-expander. Each sample's level is the larger of its own magnitude and the
 * true-peak detector's window peak, taken as dB below the threshold. That level goes through a
 * soft-knee static curve limited to plus or minus range, and then through the decoupled peak
 * detector for that channel. The audio is delayed by the true-peak detector's latency, so a gain
 * derived from the undelayed input meets its matching sample. prepare sizes the delay lines to
 * that latency; each block then appends the window history and reports every channel's last gain
 * to the listeners.
 */
#include "PlexonTPDeExpanderProcessor.h"

#include "QVAssert.h"

#include <algorithm>
#include <cmath>
#include <limits>

struct PlexonTPDeExpanderProcessor::Privates
{
    // Each listener is called per channel per block with that channel's last gain in dB.
    std::vector<QVLibrary::ValueListener> listeners;
    QVLibrary::DecoupledPeakDetector detector;
    TruePeakDetector truePeak;
    DelayLine delayLine[maxChannels];
    double report[maxChannels] = {};

    Privates(int numChannels, const QVLibrary::Processor& owner)
        : detector(numChannels, 0.15, 0.08), truePeak(numChannels, owner)
    {
    }
};

PlexonTPDeExpanderProcessor::PlexonTPDeExpanderProcessor(int numChannels)
    : Processor(numChannels, 7), privates(std::make_unique<Privates>(numChannels, *this))
{
    // delayLine and report are fixed arrays of maxChannels entries.
    QV_ASSERT(numChannels <= maxChannels, "At most " << maxChannels << " channels are supported: " << numChannels);
    using Props = ParameterProperties;
    auto make = [](const char* unit, double minValue, double maxValue, double granularity) {
        return Props("", "", unit, {}, {}, minValue, maxValue, granularity, 1.0);
    };
    // Seven parameters by index: threshold, ratio, makeup gain, knee width, range, then the two
    // detector times sent to the detector as its parameters 0 and 1.
    setParameterProperties({make("dB", -80, 10, 0.001), make(":1", 0.1, 1, 0.001), make("dB", -10, 20, 0.001),
                            make("dB", 0, 80, 0.001), make("dB", 0, 100, 0.001), make("s", 0.0001, 1, 0.0001),
                            make("s", 0.001, 3, 0.001)});
    ratioLimit = getParameterProperties(1).maxValue;
    privates->detector.attach(*this);
    privates->detector.attach(*this);
    // Derives slope from the default ratio.
    setParameter(1, ratio);
    // Size every buffer now, so that even a stage that never saw a sample rate processes safely.
    prepare();
}

PlexonTPDeExpanderProcessor::~PlexonTPDeExpanderProcessor() = default;

void PlexonTPDeExpanderProcessor::addGainListener(QVLibrary::ValueListener listener)
{
    privates->listeners.push_back(listener);
}

void PlexonTPDeExpanderProcessor::setParameter(int index, double value)
{
    switch (index)
    {
        case 0: threshold = value; break;
        case 1:
            ratio = value;
            // Below the limit, slope is 1/ratio - 1: a ratio of 0.5 gives 1, and 0.1 gives 9.
            slope = value < ratioLimit ? 1.0 / value - 1.0 : -1.0;
            break;
        case 2: makeupGain = value; break;
        case 3: kneeWidth = value; break;
        case 4: range = value; break;
        case 5: privates->detector.setParameter(0, value); break;
        case 6: privates->detector.setParameter(1, value); break;
        default: break;
    }
}

double PlexonTPDeExpanderProcessor::getParameter(int index)
{
    switch (index)
    {
        case 0: return threshold;
        case 1: return ratio;
        case 2: return makeupGain;
        case 3: return kneeWidth;
        case 4: return range;
        case 5: return privates->detector.getParameter(0);
        case 6: return privates->detector.getParameter(1);
        default: return 0.0;
    }
}

int PlexonTPDeExpanderProcessor::getLatency()
{
    // The delay lines are sized to this same value in prepare.
    return privates->truePeak.getLatency();
}

bool PlexonTPDeExpanderProcessor::isAtRest() const
{
    if (!privates->detector.isAtRest() || !privates->truePeak.isAtRest())
        return false;
    for (int c = 0; c < getNumOfChannels(); ++c)
        if (!privates->delayLine[c].isSilent())
            return false;
    return true;
}

void PlexonTPDeExpanderProcessor::prepare()
{
    privates->detector.updateCoefficients();
    privates->detector.reset();
    privates->truePeak.prepare();
    // Each channel's delay line is sized to the true-peak latency, as process asserts.
    const int lat = getLatency();
    for (int c = 0; c < getNumOfChannels(); ++c)
        privates->delayLine[c].setSize(lat, true);
}

double PlexonTPDeExpanderProcessor::staticGain(double under) const noexcept
{
    // With a knee of 6 dB, k is 3: an under of -3 gives 0, 0 gives 0.75 times slope, and 3 gives 3
    // times slope, joining the straight part without a step. With a knee of 0 the middle branch is
    // never reached, so it never divides by zero.
    const double k = kneeWidth * 0.5;
    double g;
    if (under < -k)
        g = 0.0;
    else if (under < k)
        g = slope * (under + k) * (under + k) / (2.0 * kneeWidth);
    else
        g = slope * under;
    return std::clamp(g, -range, range);
}

void PlexonTPDeExpanderProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    auto& p = *privates;
    const int numChannels = getNumOfChannels();

    // Upsamples first, so the window peaks for this block are ready inside the loop.
    p.truePeak.upsample(channels, numFrames);
    const int lat = getLatency();

    for (int c = 0; c < numChannels; ++c)
    {
        DelayLine& delay = p.delayLine[c];
        if (lat >= 1)
            QV_ASSERT_TEXT(lat == delay.getSize(), "lat == privates->delayLine[c].getSize()",
                           "Delay line not set up correctly in Processor ID " << getProcessorID());
        double* samples = channels[c];
        // A zero-frame block reports this lowest value.
        double g = -std::numeric_limits<double>::max();
        for (int j = 0; j < numFrames; ++j)
        {
            const double x = samples[j];
            // With no latency the audio passes undelayed.
            const double y = lat >= 1 ? delay.tick(x) : x;
            const double peak = std::max(std::abs(x), p.truePeak.getWindowPeak(c, j));
            // under is positive when the peak lies below the threshold: a threshold of -10 dB and
            // a peak of 0.1 (-20 dB) give 10. Silence is read as 1e-15, about -300 dB, instead of
            // taking log10 of 0.
            const double under = threshold - 20.0 * std::log10(peak == 0.0 ? 1e-15 : peak);
            g = p.detector.processSample(c, staticGain(under));
            // Makeup and gain add in dB, e.g. 0 + 10 dB multiplies by about 3.16.
            samples[j] = y * std::pow(10.0, (makeupGain + g) / 20.0);
        }
        p.report[c] = std::max(g, -std::numeric_limits<double>::max());
    }

    // History is appended only after every channel has read this block's windows.
    for (int c = 0; c < numChannels; ++c)
        p.truePeak.appendHistory(c, numFrames);
    for (int c = 0; c < numChannels; ++c)
        for (const auto& listener : p.listeners)
            listener(c, p.report[c]);

    postProcess(channels, numFrames);
}
