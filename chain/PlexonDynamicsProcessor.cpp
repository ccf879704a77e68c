#include "PlexonDynamicsProcessor.h"

#include "QVAssert.h"

#include <algorithm>
#include <cmath>
#include <limits>

struct PlexonDynamicsProcessor::Privates
{
    std::vector<QVLibrary::ValueListener> gainChangeListeners;
    std::vector<QVLibrary::ValueListener> activityListeners;
    QVLibrary::DecoupledPeakDetector detector;
    SampleVector sidechainBuffers[maxChannels];
    QVLibrary::Processor* sidechainFilter = nullptr; // owned by whoever attached it
    DelayLine delayLine[maxChannels];

    explicit Privates(int numChannels) : detector(numChannels, 0.15, 0.08) {}
};

PlexonDynamicsProcessor::PlexonDynamicsProcessor(int numChannels)
    : HierarchicalProcessor(numChannels, 8, 1), privates(std::make_unique<Privates>(numChannels))
{
    using Props = ParameterProperties;
    auto make = [](const char* unit, double minValue, double maxValue, double granularity) {
        return Props("", "", unit, {}, {}, minValue, maxValue, granularity, 1.0);
    };
    setParameterProperties({make("dB", -80, 10, 0.001), make(":1", 0.1, 100, 0.001), make("dB", -10, 20, 0.001),
                            make("dB", 0, 80, 0.001), make("dB", 0, 100, 0.001), make("s", 0.0001, 1, 0.0001),
                            make("s", 0.001, 3, 0.001), make("s", 0, 0.5, 0.0001)});
    ratioLimit = getParameterProperties(1).maxValue;

    privates->detector.attach(*this);
    for (int c = 0; c < std::min(numChannels, maxChannels); ++c)
    {
        holdCount[c] = 10000000;
        active[c] = false;
    }
    privates->detector.updateCoefficients();
    privates->detector.reset();
    setParameter(1, ratio);
}

PlexonDynamicsProcessor::~PlexonDynamicsProcessor() = default;

void PlexonDynamicsProcessor::setSidechainFilter(QVLibrary::Processor* filter)
{
    setChild(0, filter);
    privates->sidechainFilter = filter;
}

void PlexonDynamicsProcessor::addGainChangeListener(QVLibrary::ValueListener listener)
{
    privates->gainChangeListeners.push_back(listener);
}

void PlexonDynamicsProcessor::addActivityListener(QVLibrary::ValueListener listener)
{
    privates->activityListeners.push_back(listener);
}

void PlexonDynamicsProcessor::setParameter(int index, double value)
{
    switch (index)
    {
        case 0: threshold = value; break;
        case 1:
            ratio = value;
            slope = value < ratioLimit ? 1.0 / value - 1.0 : -1.0;
            break;
        case 2: makeupGain = value; break;
        case 3: kneeWidth = value; break;
        case 4: range = value; break;
        case 5: privates->detector.setParameter(0, value); break;
        case 6: privates->detector.setParameter(1, value); break;
        case 7:
            lookaheadTime = value;
            reinitialize();
            break;
        default: break;
    }
}

double PlexonDynamicsProcessor::getParameter(int index)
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
        case 7: return lookaheadTime;
        default: return 0.0;
    }
}

int PlexonDynamicsProcessor::getLatency()
{
    return lookaheadSamples + (privates->sidechainFilter != nullptr ? privates->sidechainFilter->getLatency() : 0);
}

bool PlexonDynamicsProcessor::isAtRest() const
{
    if (!privates->detector.isAtRest())
        return false;
    for (int c = 0; c < std::min(getNumOfChannels(), maxChannels); ++c)
        if (!privates->sidechainBuffers[c].holdsOnlyFillValue() || !privates->delayLine[c].isSilent())
            return false;
    return privates->sidechainFilter == nullptr || privates->sidechainFilter->isAtRest();
}

void PlexonDynamicsProcessor::prepare()
{
    const double fs = getSampleRate();
    privates->detector.updateCoefficients();
    privates->detector.reset();
    if (privates->sidechainFilter != nullptr)
        privates->sidechainFilter->setSampleRate(fs);

    const int n = static_cast<int>(lookaheadTime * fs);
    lookaheadSamples = n + (n % 2 != 0 ? 1 : 0);

    const int lat = getLatency();
    for (int c = 0; c < std::min(getNumOfChannels(), maxChannels); ++c)
    {
        holdCount[c] = 0;
        active[c] = false;
        std::fill(std::begin(eventHistory[c]), std::end(eventHistory[c]), 0);
        historyIndex[c] = 0;
        eventCount[c] = 0;
        slotCount[c] = 0;
        if (lat > 0 && privates->delayLine[c].getSize() != lat)
            privates->delayLine[c].setSize(lat, false);
        privates->delayLine[c].setSize(privates->delayLine[c].getSize(), true);
        privates->sidechainBuffers[c].resize(maxBlockSize);
        privates->sidechainBuffers[c].clear(maxBlockSize);
    }
    slotLength = static_cast<int>(fs / 10.0);
    holdLength = static_cast<int>(fs / 18.0);
}

double PlexonDynamicsProcessor::staticGainChange(double over) const noexcept
{
    const double k = kneeWidth * 0.5;
    if (over < -k)
        return 0.0;
    if (over < k)
        return slope * (over + k) * (over + k) / (2.0 * kneeWidth);
    return slope * over;
}

void PlexonDynamicsProcessor::countActivity(int c, double gainChange) noexcept
{
    const double a = std::abs(gainChange);
    if (active[c])
    {
        holdCount[c] += 1;
        if (holdCount[c] >= holdLength)
        {
            if (a < activityThreshold)
            {
                active[c] = false;
            }
            else
            {
                holdCount[c] = 0;
                eventCount[c] += 1;
            }
        }
    }
    else if (a >= activityThreshold)
    {
        holdCount[c] = 0;
        active[c] = true;
        eventCount[c] += 1;
    }
    else
    {
        holdCount[c] += 1;
    }

    slotCount[c] += 1;
    if (slotCount[c] >= slotLength)
    {
        slotCount[c] = 0;
        eventHistory[c][historyIndex[c]] = eventCount[c];
        historyIndex[c] = (historyIndex[c] + 1) % historySlots;
        eventCount[c] = 0;
    }
}

void PlexonDynamicsProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    const int numChannels = std::min(getNumOfChannels(), maxChannels);
    const bool hasFilter = privates->sidechainFilter != nullptr;

    double* sidechain[maxChannels] = {};
    if (hasFilter)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            privates->sidechainBuffers[c].resize(numFrames);
            std::copy(channels[c], channels[c] + numFrames, privates->sidechainBuffers[c].getData());
            sidechain[c] = privates->sidechainBuffers[c].getData();
        }
        privates->sidechainFilter->process(sidechain, numFrames);
    }

    const int lat = getLatency();
    const bool compressing = ratio > 1.0;
    auto& detector = privates->detector;

    for (int c = 0; c < numChannels; ++c)
    {
        double extreme = compressing ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
        double* samples = channels[c];
        DelayLine& delay = privates->delayLine[c];
        if (lat >= 1)
            QV_ASSERT_TEXT(delay.getSize() == lat, "privates->delayLine[c].getSize() == lat",
                           "Delay line not set up properly in Processor ID " << getProcessorID());

        for (int n = 0; n < numFrames; ++n)
        {
            const double x = samples[n];
            const double s = hasFilter ? sidechain[c][n] : x;
            const double y = lat >= 1 ? delay.tick(x) : x;

            const double level = 20.0 * std::log10(s == 0.0 ? 1e-15 : std::abs(s));
            double g = std::clamp(staticGainChange(level - threshold), -range, range);
            g = compressing ? -detector.processSample(c, -g) : detector.processSample(c, g);
            extreme = compressing ? std::min(extreme, g) : std::max(extreme, g);

            countActivity(c, g);
            samples[n] = y * std::pow(10.0, (g + makeupGain) / 20.0);
        }

        for (const auto& listener : privates->gainChangeListeners)
            listener(c, extreme);
        int events = 0;
        for (int slot = 0; slot < historySlots; ++slot)
            events += eventHistory[c][slot];
        for (const auto& listener : privates->activityListeners)
            listener(c, events / 3.0);
    }

    postProcess(channels, numFrames);
}
