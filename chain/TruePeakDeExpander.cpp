#include "TruePeakDeExpander.h"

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
// magnitudes[j] = the true peak at j, max(|x[j]|, windowPeaks[j]), with silence read as 1e-15
// (-300 dB) so that its level is finite.
PLEXON_VECTOR_CLONES void findTruePeaks(const double* __restrict x, const double* __restrict windowPeaks,
                                    double* __restrict magnitudes, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
    {
        const double peak = std::max(std::abs(x[j]), windowPeaks[j]);
        magnitudes[j] = blend(peak == 0.0, 1e-15, peak);
    }
}

// The static curve: raises material `under` dB below the threshold by slope * under, soft inside
// the knee, limited to the range.
struct StaticCurve
{
    double threshold; // dB
    SoftKneeCurve curve;

    double gainFor(double under) const noexcept { return curve.gainChange(under); }
};

// levels[j] (dB) replaced by the curve's gain (dB) for them.
PLEXON_VECTOR_CLONES void applyStaticCurve(const StaticCurve& curve, double* __restrict levels, int numFrames)
{
    const StaticCurve c = curve;
    for (int j = 0; j < numFrames; ++j)
        levels[j] = c.gainFor(c.threshold - levels[j]);
}

PLEXON_VECTOR_CLONES void multiply(double* __restrict samples, const double* __restrict gains, int numFrames)
{
    for (int j = 0; j < numFrames; ++j)
        samples[j] *= gains[j];
}
} // namespace

struct TruePeakDeExpander::Impl
{
    std::vector<ValueListener> listeners;
    DecoupledPeakDetector detector;
    TruePeakDetector truePeak;
    DelayLine delayLine[maxChannels];
    double report[maxChannels] = {};
    // Per channel: true peaks, then their levels (dB), then the static gains and the detector's
    // output (dB), then the gain factors.
    std::vector<double> work[maxChannels];

    Impl(int numChannels, const Processor& owner)
        : detector(numChannels, 0.15, 0.08), truePeak(numChannels, owner)
    {
        for (auto& w : work)
            w.resize(TruePeakDetector::maxBlock);
    }
};

TruePeakDeExpander::TruePeakDeExpander(int numChannels)
    : Processor(numChannels, 7), impl(std::make_unique<Impl>(numChannels, *this))
{
    PLEXON_ASSERT(numChannels <= maxChannels, "At most " << maxChannels << " channels are supported: " << numChannels);
    setParameterProperties(gainComputer.parameterProperties());
    impl->detector.attach(*this);
    // Size every buffer now, so that even a stage that never saw a sample rate processes safely.
    prepare();
}

TruePeakDeExpander::~TruePeakDeExpander() = default;

void TruePeakDeExpander::addGainListener(ValueListener listener)
{
    impl->listeners.push_back(listener);
}

void TruePeakDeExpander::setParameter(int index, double value)
{
    gainComputer.setParameter(index, value, impl->detector);
}

double TruePeakDeExpander::getParameter(int index)
{
    return gainComputer.getParameter(index, impl->detector);
}

int TruePeakDeExpander::getLatency()
{
    return impl->truePeak.getLatency();
}

bool TruePeakDeExpander::isAtRest() const
{
    if (!impl->detector.isAtRest() || !impl->truePeak.isAtRest())
        return false;
    for (int c = 0; c < getNumOfChannels(); ++c)
        if (!impl->delayLine[c].isSilent())
            return false;
    return true;
}

void TruePeakDeExpander::prepare()
{
    impl->detector.updateCoefficients();
    impl->detector.reset();
    impl->truePeak.prepare();
    const int lat = getLatency();
    for (int c = 0; c < getNumOfChannels(); ++c)
        impl->delayLine[c].setSize(lat, true);
}

void TruePeakDeExpander::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    auto& p = *impl;
    const int numChannels = getNumOfChannels();

    p.truePeak.upsample(channels, numFrames);
    const int lat = getLatency();
    // Blocks longer than the detector's maxBlock grow the buffers, as the detector grows its own.
    for (int c = 0; c < numChannels; ++c)
        if (p.work[c].size() < static_cast<size_t>(numFrames))
            p.work[c].resize(static_cast<size_t>(numFrames));

    // Per channel the target gain of every sample: true peak, level, static curve.
    const StaticCurve curve {gainComputer.getThreshold(), gainComputer.getCurve()};
    double* work[maxChannels] = {};
    for (int c = 0; c < numChannels; ++c)
    {
        if (lat >= 1)
            PLEXON_ASSERT(lat == p.delayLine[c].getSize(),
                          "Delay line not set up correctly in Processor ID " << getProcessorID());
        work[c] = p.work[c].data();
        findTruePeaks(channels[c], p.truePeak.computeWindowPeaks(c, numFrames), work[c], numFrames);
        FastMath::decibelsFromMagnitudes(work[c], work[c], numFrames);
        applyStaticCurve(curve, work[c], numFrames);
    }

    // The smoothing recurrence, sample by sample in order.
    p.detector.processBlocks(work, numChannels, numFrames);

    for (int c = 0; c < numChannels; ++c)
    {
        double* gains = work[c];
        const double g = numFrames > 0 ? gains[numFrames - 1] : -std::numeric_limits<double>::max();
        const double makeup = gainComputer.getMakeupGain();
        for (int j = 0; j < numFrames; ++j)
            gains[j] = makeup + gains[j];
        FastMath::gainsFromDecibels(gains, gains, numFrames);
        if (lat >= 1)
            p.delayLine[c].process(channels[c], numFrames);
        multiply(channels[c], gains, numFrames);
        p.report[c] = std::max(g, -std::numeric_limits<double>::max());
    }

    for (int c = 0; c < numChannels; ++c)
        p.truePeak.appendHistory(c, numFrames);
    for (int c = 0; c < numChannels; ++c)
        for (const auto& listener : p.listeners)
            listener(c, p.report[c]);

    postProcess(channels, numFrames);
}

} // namespace plexon
