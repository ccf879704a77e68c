/*
 * Computes a per-sample gain for each channel and applies it to the audio. The level comes from a
 * filtered copy of the input when a side-chain filter is attached, or from the input otherwise,
 * and is taken to dB and mapped through a soft-knee static curve. The result is smoothed by the
 * shared peak detector, offset by the makeup gain and turned into factors that multiply the input
 * after it has been delayed by the latency. Listeners receive each block's extreme gain change
 * and, when any activity listener exists, a count of activity events over recent slots. prepare
 * sets the delay lines, buffers and hold and slot lengths from the sample rate.
 */
#include "PlexonDynamicsProcessor.h"

#include "FastMath.h"
#include "QVAssert.h"
#include "SoftKneeCurve.h"
#include "VectorClones.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
        return QVLibrary::blend(compressing, -g, g);
    }
};

// levels[n] = 20 log10 |s[n]|, silence read as 1e-15 (-300 dB) so that its level is finite.
QV_VECTOR_CLONES void magnitudesOf(const double* __restrict s, double* __restrict levels, int numFrames)
{
    for (int n = 0; n < numFrames; ++n)
        levels[n] = QVLibrary::blend(s[n] == 0.0, 1e-15, std::abs(s[n]));
}

QV_VECTOR_CLONES void applyStaticCurve(const StaticCurve& curve, double* __restrict levels, int numFrames)
{
    const StaticCurve c = curve;
    for (int n = 0; n < numFrames; ++n)
        levels[n] = c.detectorInput(levels[n]);
}

QV_VECTOR_CLONES void negate(double* values, int numFrames)
{
    for (int n = 0; n < numFrames; ++n)
        values[n] = -values[n];
}

// values[n] = values[n] + constant.
QV_VECTOR_CLONES void addConstant(double* values, double constant, int numFrames)
{
    for (int n = 0; n < numFrames; ++n)
        values[n] = values[n] + constant;
}

QV_VECTOR_CLONES void multiply(double* __restrict samples, const double* __restrict gains, int numFrames)
{
    for (int n = 0; n < numFrames; ++n)
        samples[n] *= gains[n];
}
} // namespace

struct PlexonDynamicsProcessor::Privates
{
    // Each listener is called per channel and per block with the channel index and a value.
    std::vector<QVLibrary::ValueListener> gainChangeListeners;
    std::vector<QVLibrary::ValueListener> activityListeners;
    QVLibrary::DecoupledPeakDetector detector;
    // These are copies of the input that the side-chain filter runs on, so the audio itself is
    // never filtered.
    SampleVector sidechainBuffers[maxChannels];
    QVLibrary::Processor* sidechainFilter = nullptr; // owned by whoever attached it
    DelayLine delayLine[maxChannels];
    // Per channel: levels, then the detector's input and output, then gains (dB, then factors).
    std::vector<double> work[maxChannels];

    // Sizing the work buffers here means blocks up to maxBlockSize need no allocation in process.
    explicit Privates(int numChannels) : detector(numChannels, 0.15, 0.08)
    {
        for (auto& w : work)
            w.resize(maxBlockSize);
    }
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
    // A ratio at this maximum gives the limiting slope of -1.
    ratioLimit = getParameterProperties(1).maxValue;

    privates->detector.attach(*this);
    for (int c = 0; c < std::min(numChannels, maxChannels); ++c)
    {
        holdCount[c] = 10000000;
        active[c] = false;
    }
    privates->detector.updateCoefficients();
    privates->detector.reset();
    // This derives slope from the default ratio before any prepare.
    setParameter(1, ratio);
}

PlexonDynamicsProcessor::~PlexonDynamicsProcessor() = default;

void PlexonDynamicsProcessor::setSidechainFilter(QVLibrary::Processor* filter)
{
    // The child slot takes the filter, and the raw pointer is kept for process, getLatency and
    // isAtRest.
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
            // slope is 1/ratio - 1 in dB per dB above the threshold. For example, ratio 4 gives
            // -0.75, ratio 0.5 gives 1, and any ratio at or above the limit gives -1.
            slope = value < ratioLimit ? 1.0 / value - 1.0 : -1.0;
            break;
        case 2: makeupGain = value; break;
        case 3: kneeWidth = value; break;
        case 4: range = value; break;
        case 5: privates->detector.setParameter(0, value); break;
        case 6: privates->detector.setParameter(1, value); break;
        case 7:
            lookaheadTime = value;
            // lookaheadSamples is derived from lookaheadTime only in prepare, so a new value takes
            // effect once the processor is set up again.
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
    // The audio is delayed by this amount so that the gains, computed from the filtered side
    // chain, act ahead of the audio they shape.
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
    {
        // Also at an unchanged rate, so that a re-prepare clears it and designs a changed FIR.
        storeChildSampleRate(*privates->sidechainFilter, fs);
        initializeChild(*privates->sidechainFilter);
    }

    // The lookahead is truncated and then made even. For example, 0.0002 s at 48000 Hz gives 9
    // samples, which becomes 10.
    const int n = static_cast<int>(lookaheadTime * fs);
    lookaheadSamples = n + (n % 2 != 0 ? 1 : 0);

    // This read must come after lookaheadSamples is set and the filter is initialised, because
    // getLatency adds both.
    const int lat = getLatency();
    for (int c = 0; c < std::min(getNumOfChannels(), maxChannels); ++c)
    {
        holdCount[c] = 0;
        active[c] = false;
        std::fill(std::begin(eventHistory[c]), std::end(eventHistory[c]), 0);
        historyIndex[c] = 0;
        eventCount[c] = 0;
        slotCount[c] = 0;
        // With zero latency the line keeps its old size, which is harmless because process skips
        // it while lat is below 1.
        if (lat > 0 && privates->delayLine[c].getSize() != lat)
            privates->delayLine[c].setSize(lat, false);
        privates->delayLine[c].setSize(privates->delayLine[c].getSize(), true);
        privates->sidechainBuffers[c].resize(maxBlockSize);
        privates->sidechainBuffers[c].clear(maxBlockSize);
    }
    // At 48000 Hz this gives 4800-sample slots and a hold of 2666 samples.
    slotLength = static_cast<int>(fs / 10.0);
    holdLength = static_cast<int>(fs / 18.0);
}

// When compressing, the gain changes are negative dB reductions, so the minimum is the deepest
// one. An empty block returns the starting extreme.
double PlexonDynamicsProcessor::extremeOf(const double* gainChanges, int numFrames, bool compressing) noexcept
{
    double extreme = compressing ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
    if (compressing)
        for (int n = 0; n < numFrames; ++n)
            extreme = std::min(extreme, gainChanges[n]);
    else
        for (int n = 0; n < numFrames; ++n)
            extreme = std::max(extreme, gainChanges[n]);
    return extreme;
}

// Each sample either starts activity, counting an event, once its gain change reaches
// activityThreshold, or extends it. After holdLength samples of activity, the activity ends if the
// change has fallen below the threshold, or counts another event and restarts the hold if not.
// Example at 48000 Hz: a change held above the threshold for 48000 samples counts events at
// samples 0, 2666 and so on up to 47988, which is 19 events.
double PlexonDynamicsProcessor::countActivity(int c, const double* gainChanges, int numFrames, bool compressing) noexcept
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

        // Every slotLength samples the slot's count goes into the ring of historySlots entries and
        // restarts from zero.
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

void PlexonDynamicsProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    // Channels beyond maxChannels pass through unchanged.
    const int numChannels = std::min(getNumOfChannels(), maxChannels);
    const bool hasFilter = privates->sidechainFilter != nullptr;

    double* sidechain[maxChannels] = {};
    if (hasFilter)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            // A block longer than maxBlockSize grows the buffer here.
            privates->sidechainBuffers[c].resize(numFrames);
            std::copy(channels[c], channels[c] + numFrames, privates->sidechainBuffers[c].getData());
            sidechain[c] = privates->sidechainBuffers[c].getData();
        }
        privates->sidechainFilter->process(sidechain, numFrames);
    }

    const int lat = getLatency();
    // With a ratio of 1 or less the slope is 0 or positive, so the curve raises the gain instead
    // of reducing it.
    const bool compressing = ratio > 1.0;
    // Longer blocks than maxBlockSize grow the buffers (allocating), as the side-chain buffers grow.
    for (int c = 0; c < numChannels; ++c)
        if (privates->work[c].size() < static_cast<size_t>(numFrames))
            privates->work[c].resize(static_cast<size_t>(numFrames));

    // The detector's input for every sample: level of the side chain (or the input), static curve.
    const StaticCurve curve {threshold, {slope, kneeWidth, range}, compressing};
    double* work[maxChannels] = {};
    for (int c = 0; c < numChannels; ++c)
    {
        if (lat >= 1)
            QV_ASSERT_TEXT(privates->delayLine[c].getSize() == lat, "privates->delayLine[c].getSize() == lat",
                           "Delay line not set up properly in Processor ID " << getProcessorID());
        work[c] = privates->work[c].data();
        magnitudesOf(hasFilter ? sidechain[c] : channels[c], work[c], numFrames);
        // The conversion runs in place, so after this call the buffer holds dB levels.
        QVLibrary::FastMath::decibelsFromMagnitudes(work[c], work[c], numFrames);
        applyStaticCurve(curve, work[c], numFrames);
    }

    // The smoothing recurrence, sample by sample in order.
    privates->detector.processBlocks(work, numChannels, numFrames);

    for (int c = 0; c < numChannels; ++c)
    {
        double* gains = work[c];
        if (compressing)
            negate(gains, numFrames);
        // The activity count serves only its listeners; without one just the extreme is needed.
        const double extreme = privates->activityListeners.empty() ? extremeOf(gains, numFrames, compressing)
                                                                   : countActivity(c, gains, numFrames, compressing);
        // The makeup gain is added after the extreme is taken, so listeners see the gain change
        // without it.
        addConstant(gains, makeupGain, numFrames);
        QVLibrary::FastMath::gainsFromDecibels(gains, gains, numFrames);
        // The gain for each sample comes from undelayed input, so it acts on the audio ahead of
        // the level that caused it.
        if (lat >= 1)
            privates->delayLine[c].process(channels[c], numFrames);
        multiply(channels[c], gains, numFrames);

        for (const auto& listener : privates->gainChangeListeners)
            listener(c, extreme);
        // This sum covers only completed slots. Without activity listeners, countActivity is not
        // called and the history stays as it was last left.
        int events = 0;
        for (int slot = 0; slot < historySlots; ++slot)
            events += eventHistory[c][slot];
        for (const auto& listener : privates->activityListeners)
            listener(c, events / 3.0);
    }

    postProcess(channels, numFrames);
}
