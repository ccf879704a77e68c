#include "DynamicsProcessor.h"

#include "FastMath.h"
#include "PlexonAssert.h"
#include "SoftKneeCurve.h"
#include "VectorClones.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plexon
{

namespace
{
// The static curve as the detector's input: the gain change (dB) for a level, negated when
// compressing so that the detector's peak hold follows the deepest reduction.
struct StaticCurve
{
    double threshold; // dB
    SoftKneeCurve curve;
    bool compressing;

    double detectorInput(double level) const noexcept
    {
        const double g = curve.gainChange(level - threshold);
        return blend(compressing, -g, g);
    }
};

// levels[n] = 20 log10 |s[n]|, silence read as 1e-15 (-300 dB) so that its level is finite.
PLEXON_VECTOR_CLONES void magnitudesOf(const double* __restrict s, double* __restrict levels, int numFrames)
{
    for (int n = 0; n < numFrames; ++n)
        levels[n] = blend(s[n] == 0.0, 1e-15, std::abs(s[n]));
}

PLEXON_VECTOR_CLONES void applyStaticCurve(const StaticCurve& curve, double* __restrict levels, int numFrames)
{
    const StaticCurve c = curve;
    for (int n = 0; n < numFrames; ++n)
        levels[n] = c.detectorInput(levels[n]);
}

PLEXON_VECTOR_CLONES void negate(double* values, int numFrames)
{
    for (int n = 0; n < numFrames; ++n)
        values[n] = -values[n];
}

// values[n] = values[n] + constant.
PLEXON_VECTOR_CLONES void addConstant(double* values, double constant, int numFrames)
{
    for (int n = 0; n < numFrames; ++n)
        values[n] = values[n] + constant;
}

PLEXON_VECTOR_CLONES void multiply(double* __restrict samples, const double* __restrict gains, int numFrames)
{
    for (int n = 0; n < numFrames; ++n)
        samples[n] *= gains[n];
}
} // namespace

struct DynamicsProcessor::Impl
{
    std::vector<ValueListener> gainChangeListeners;
    std::vector<ValueListener> activityListeners;
    DecoupledPeakDetector detector;
    SampleVector sidechainBuffers[maxChannels];
    Processor* sidechainFilter = nullptr; // owned by whoever attached it
    DelayLine delayLine[maxChannels];
    // Per channel: levels, then the detector's input and output, then gains (dB, then factors).
    std::vector<double> work[maxChannels];

    explicit Impl(int numChannels) : detector(numChannels, 0.15, 0.08)
    {
        for (auto& w : work)
            w.resize(maxBlockFrames);
    }
};

DynamicsProcessor::DynamicsProcessor(int numChannels)
    : HierarchicalProcessor(numChannels, 8, 1), impl(std::make_unique<Impl>(numChannels))
{
    auto properties = gainComputer.parameterProperties();
    properties.emplace_back("", "", "s", nullptr, nullptr, 0, 0.5, 0.0001, 1.0); // look-ahead
    setParameterProperties(std::move(properties));

    impl->detector.attach(*this);
    for (int c = 0; c < std::min(numChannels, maxChannels); ++c)
    {
        holdCount[c] = 10000000;
        active[c] = false;
    }
    impl->detector.updateCoefficients();
    impl->detector.reset();
}

DynamicsProcessor::~DynamicsProcessor() = default;

void DynamicsProcessor::setSidechainFilter(Processor* filter)
{
    setChild(0, filter);
    impl->sidechainFilter = filter;
}

void DynamicsProcessor::addGainChangeListener(ValueListener listener)
{
    impl->gainChangeListeners.push_back(listener);
}

void DynamicsProcessor::addActivityListener(ValueListener listener)
{
    impl->activityListeners.push_back(listener);
}

void DynamicsProcessor::setParameter(int index, double value)
{
    if (index == SoftKneeGainComputer::numParameters)
    {
        lookaheadTime = value;
        reinitialize();
    }
    else
        gainComputer.setParameter(index, value, impl->detector);
}

double DynamicsProcessor::getParameter(int index)
{
    if (index == SoftKneeGainComputer::numParameters)
        return lookaheadTime;
    return gainComputer.getParameter(index, impl->detector);
}

int DynamicsProcessor::getLatency()
{
    return lookaheadSamples + (impl->sidechainFilter != nullptr ? impl->sidechainFilter->getLatency() : 0);
}

bool DynamicsProcessor::isAtRest() const
{
    if (!impl->detector.isAtRest())
        return false;
    for (int c = 0; c < std::min(getNumOfChannels(), maxChannels); ++c)
        if (!impl->sidechainBuffers[c].holdsOnlyFillValue() || !impl->delayLine[c].isSilent())
            return false;
    return impl->sidechainFilter == nullptr || impl->sidechainFilter->isAtRest();
}

void DynamicsProcessor::prepare()
{
    const double fs = getSampleRate();
    impl->detector.updateCoefficients();
    impl->detector.reset();
    if (impl->sidechainFilter != nullptr)
    {
        // Also at an unchanged rate, so that a re-prepare clears it and designs a changed FIR.
        storeChildSampleRate(*impl->sidechainFilter, fs);
        initializeChild(*impl->sidechainFilter);
    }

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
        if (lat > 0 && impl->delayLine[c].getSize() != lat)
            impl->delayLine[c].setSize(lat, false);
        impl->delayLine[c].setSize(impl->delayLine[c].getSize(), true);
        impl->sidechainBuffers[c].resize(maxBlockFrames);
        impl->sidechainBuffers[c].clear(maxBlockFrames);
    }
    slotLength = static_cast<int>(fs / 10.0);
    holdLength = static_cast<int>(fs / 18.0);
}

namespace
{
// std::min (lowest) or std::max over the values from `start`, NaNs never taken, with the
// comparisons spread over eight independent lanes that are combined at the end, so that they do
// not wait for each other; the values after the last whole row of eight go straight into the
// result. Each lane's selection compiles to one minimum or maximum instruction, which a bit-mask
// blend would not. Only which of two equal values is kept (0.0 or -0.0) can differ from a scan in
// order.
template <bool lowest>
[[gnu::always_inline]] inline double extremeInLanes(const double* values, int numValues, double start) noexcept
{
    constexpr int lanes = 8;
    auto better = [](double v, double than) { return lowest ? v < than : than < v; };
    double extreme[lanes];
    std::fill(extreme, extreme + lanes, start);
    int n = 0;
    for (; n + lanes <= numValues; n += lanes)
        for (int k = 0; k < lanes; ++k)
            extreme[k] = better(values[n + k], extreme[k]) ? values[n + k] : extreme[k];
    double result = start;
    for (; n < numValues; ++n)
        result = better(values[n], result) ? values[n] : result;
    for (int k = 0; k < lanes; ++k)
        result = better(extreme[k], result) ? extreme[k] : result;
    return result;
}

PLEXON_VECTOR_CLONES double lowestOf(const double* values, int numValues, double start) noexcept
{
    return extremeInLanes<true>(values, numValues, start);
}

PLEXON_VECTOR_CLONES double highestOf(const double* values, int numValues, double start) noexcept
{
    return extremeInLanes<false>(values, numValues, start);
}
} // namespace

double DynamicsProcessor::extremeOf(const double* gainChanges, int numFrames, bool compressing) noexcept
{
    constexpr double largest = std::numeric_limits<double>::max();
    return compressing ? lowestOf(gainChanges, numFrames, largest) : highestOf(gainChanges, numFrames, -largest);
}

double DynamicsProcessor::countActivity(int c, const double* gainChanges, int numFrames, bool compressing) noexcept
{
    // The channel's counters in locals for the block; the per-sample logic is unchanged.
    double extreme = compressing ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
    int hold = holdCount[c];
    bool isActive = active[c];
    int events = eventCount[c];
    int slot = slotCount[c];
    int index = historyIndex[c];
    for (int n = 0; n < numFrames; ++n)
    {
        const double g = gainChanges[n];
        extreme = compressing ? std::min(extreme, g) : std::max(extreme, g);
        const double a = std::abs(g);
        if (isActive)
        {
            hold += 1;
            if (hold >= holdLength)
            {
                if (a < activityThreshold)
                {
                    isActive = false;
                }
                else
                {
                    hold = 0;
                    events += 1;
                }
            }
        }
        else if (a >= activityThreshold)
        {
            hold = 0;
            isActive = true;
            events += 1;
        }
        else
        {
            hold += 1;
        }

        slot += 1;
        if (slot >= slotLength)
        {
            slot = 0;
            eventHistory[c][index] = events;
            index = (index + 1) % historySlots;
            events = 0;
        }
    }
    holdCount[c] = hold;
    active[c] = isActive;
    eventCount[c] = events;
    slotCount[c] = slot;
    historyIndex[c] = index;
    return extreme;
}

void DynamicsProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    const int numChannels = std::min(getNumOfChannels(), maxChannels);
    const bool hasFilter = impl->sidechainFilter != nullptr;

    double* sidechain[maxChannels] = {};
    if (hasFilter)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            impl->sidechainBuffers[c].resize(numFrames);
            std::copy(channels[c], channels[c] + numFrames, impl->sidechainBuffers[c].getData());
            sidechain[c] = impl->sidechainBuffers[c].getData();
        }
        impl->sidechainFilter->process(sidechain, numFrames);
    }

    const int lat = getLatency();
    const bool compressing = gainComputer.getRatio() > 1.0;
    // Longer blocks than maxBlockFrames grow the buffers (allocating), as the side-chain buffers grow.
    for (int c = 0; c < numChannels; ++c)
        if (impl->work[c].size() < static_cast<size_t>(numFrames))
            impl->work[c].resize(static_cast<size_t>(numFrames));

    // The detector's input for every sample: level of the side chain (or the input), static curve.
    const StaticCurve curve {gainComputer.getThreshold(), gainComputer.getCurve(), compressing};
    double* work[maxChannels] = {};
    for (int c = 0; c < numChannels; ++c)
    {
        if (lat >= 1)
            PLEXON_ASSERT(impl->delayLine[c].getSize() == lat,
                          "Delay line not set up properly in Processor ID " << getProcessorID());
        work[c] = impl->work[c].data();
        magnitudesOf(hasFilter ? sidechain[c] : channels[c], work[c], numFrames);
        FastMath::decibelsFromMagnitudes(work[c], work[c], numFrames);
        applyStaticCurve(curve, work[c], numFrames);
    }

    // The smoothing recurrence, sample by sample in order.
    impl->detector.processBlocks(work, numChannels, numFrames);

    for (int c = 0; c < numChannels; ++c)
    {
        double* gains = work[c];
        if (compressing)
            negate(gains, numFrames);
        // The activity count serves only its listeners; without one just the extreme is needed.
        const double extreme = impl->activityListeners.empty() ? extremeOf(gains, numFrames, compressing)
                                                                   : countActivity(c, gains, numFrames, compressing);
        addConstant(gains, gainComputer.getMakeupGain(), numFrames);
        FastMath::gainsFromDecibels(gains, gains, numFrames);
        if (lat >= 1)
            impl->delayLine[c].process(channels[c], numFrames);
        multiply(channels[c], gains, numFrames);

        for (const auto& listener : impl->gainChangeListeners)
            listener(c, extreme);
        int events = 0;
        for (int slot = 0; slot < historySlots; ++slot)
            events += eventHistory[c][slot];
        for (const auto& listener : impl->activityListeners)
            listener(c, events / 3.0);
    }

    postProcess(channels, numFrames);
}

} // namespace plexon
