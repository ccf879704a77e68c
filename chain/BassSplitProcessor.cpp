/*
 * Splits each block into a low band and the rest, lets the child in slot 0 reshape only the low
 * band, and sums the two again. The low band comes from a copy of the input filtered by the
 * Chebyshev II low-pass directly (mode 1) or by the FIR processor that holds it as its child
 * (modes 2-6). The full-band input is delayed by the FIR latency before the low band is
 * subtracted, so both bands stay aligned. setParameter and prepare must run before process sees a
 * changed mode, since the FIR length and the delay sizes are set only in prepare.
 */
#include "BassSplitProcessor.h"

#include "PlexonAssert.h"

#include <algorithm>

namespace plexon
{

struct BassSplitProcessor::Impl
{
    int mode = 0;
    double defaultCrossover = 1000.0; // Hz
    ChebyshevIILowPassProcessor lowpass;
    FIRFilterProcessor firLowpass;
    Processor* transientDesigner = nullptr; // owned by child slot 0
    // Per-channel scratch copy of the input that is filtered into the low band; process resizes it
    // to each block's length.
    SampleVector lowBuffers[maxChannels];
    double* lowPointers[maxChannels] = {};
    // Delays the full-band input by the FIR latency, so the subtraction lines up with the filtered
    // copy; prepare sizes it.
    DelayLine delay[maxChannels];

    explicit Impl(int numChannels) : lowpass(numChannels), firLowpass(numChannels) {}
};

BassSplitProcessor::BassSplitProcessor(int numChannels,
                                                         std::unique_ptr<Processor> transientDesigner)
    : HierarchicalProcessor(numChannels, 2, 1), impl(std::make_unique<Impl>(numChannels))
{
    // The per-channel members are fixed arrays of maxChannels, so more channels could not be
    // stored.
    PLEXON_ASSERT(numChannels <= maxChannels, "At most " << maxChannels << " channels are supported: " << numChannels);
    auto& p = *impl;
    // The raw pointer is taken before ownership moves into child slot 0; it may be null, and every
    // use checks for that.
    p.transientDesigner = transientDesigner.get();
    setChild(0, std::move(transientDesigner));

    using Props = ParameterProperties;
    // Mode runs 0..6 in steps of 1; crossover runs 20..20000 Hz in steps of 0.1.
    setParameterProperties({Props("", "", "", {}, {}, 0, 6, 1, 1.0), Props("", "", "Hz", {}, {}, 20, 20000, 0.1, 1.0)});

    p.lowpass.setParameterClamped(ChebyshevIILowPassProcessor::Parameter::cutoff, p.defaultCrossover);
    p.lowpass.setParameterClamped(ChebyshevIILowPassProcessor::Parameter::order, 4);
    p.firLowpass.setLength(256);
    // The IIR low-pass becomes the FIR processor's child; reinitialize runs only after length,
    // child and leading zeros are set.
    p.firLowpass.setChild(0, &p.lowpass);
    p.firLowpass.setLeadingZeros(1);
    p.firLowpass.reinitialize();
}

BassSplitProcessor::~BassSplitProcessor() = default;

int BassSplitProcessor::firLengthForMode(int mode) noexcept
{
    // Example: mode 4 gives 1024 taps; mode 0, 1 and any index outside the table give -1.
    static constexpr int lengths[] = {-1, 256, 256, 512, 1024, 2048, 4096, 8192, -1};
    return mode >= 0 && mode < static_cast<int>(std::size(lengths)) ? lengths[mode] : -1;
}

void BassSplitProcessor::setParameter(int index, double value)
{
    auto& p = *impl;
    // The value is truncated: 3.7 selects mode 3, which prepare turns into 512 taps.
    if (index == 0)
        p.mode = static_cast<int>(value);
    else if (index == 1)
        p.lowpass.setParameterClamped(ChebyshevIILowPassProcessor::Parameter::cutoff, value);
    else
        return;
    // Only indexes 0 and 1 get here, so an unknown index does not re-prepare.
    reinitialize();
}

double BassSplitProcessor::getParameter(int index)
{
    if (index == 0)
        return impl->mode;
    if (index == 1)
        return impl->lowpass.getParameter(ChebyshevIILowPassProcessor::Parameter::cutoff);
    return 0.0;
}

int BassSplitProcessor::getLatency()
{
    // The IIR path in mode 1 is not delay-compensated, so it reports no latency.
    return impl->mode < 2 ? 0 : impl->firLowpass.getLatency();
}

bool BassSplitProcessor::isAtRest() const
{
    const auto& p = *impl;
    if (!p.firLowpass.isAtRest())
        return false;
    for (int c = 0; c < std::min(getNumOfChannels(), maxChannels); ++c)
        if (!p.lowBuffers[c].holdsOnlyFillValue() || !p.delay[c].isSilent())
            return false;
    return p.transientDesigner == nullptr || p.transientDesigner->isAtRest();
}

void BassSplitProcessor::prepare()
{
    auto& p = *impl;
    const double fs = getSampleRate();
    p.lowpass.setSampleRate(fs);
    if (p.transientDesigner != nullptr)
    {
        storeChildSampleRate(*p.transientDesigner, fs);
        if (fs > 0.0)
            initializeChild(*p.transientDesigner);
    }
    // The length must change before getLatency below, which reads the FIR's latency for sizing the
    // delays.
    if (p.mode >= 2)
        p.firLowpass.setLength(firLengthForMode(p.mode));
    storeChildSampleRate(p.firLowpass, fs);
    if (fs > 0.0)
        initializeChild(p.firLowpass);

    const int lat = getLatency();
    for (int c = 0; c < std::min(getNumOfChannels(), maxChannels); ++c)
    {
        p.lowBuffers[c].resize(maxBlockFrames);
        p.lowBuffers[c].clear(maxBlockFrames);
        p.delay[c].setSize(lat, true);
    }
    // The low-pass is reinitialized last, after the FIR has been initialized with its child.
    if (fs > 0.0)
        p.lowpass.reinitialize();
}

void BassSplitProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    auto& p = *impl;
    // Mode 0 leaves the samples untouched; the child is not run.
    if (p.mode == 0)
    {
        postProcess(channels, numFrames);
        return;
    }

    const int numChannels = std::min(getNumOfChannels(), maxChannels);
    for (int c = 0; c < numChannels; ++c)
    {
        p.lowBuffers[c].resize(numFrames);
        p.lowPointers[c] = p.lowBuffers[c].getData();
        std::copy(channels[c], channels[c] + numFrames, p.lowPointers[c]);
    }

    if (p.mode == 1)
        p.lowpass.process(p.lowPointers, numFrames);
    else
        p.firLowpass.process(p.lowPointers, numFrames);

    // Mode 1 gives 0 here, so its input is used undelayed; in the FIR modes the delay matches the
    // filter.
    const int lat = getLatency();
    if (lat >= 1)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            PLEXON_ASSERT(p.delay[c].getSize() == lat,
                          "Delay line not set up correctly in Processor ID " << getProcessorID());
            p.delay[c].process(channels[c], numFrames);
        }
    }

    // After this each channel holds the upper band: delayed input minus low band.
    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < numFrames; ++n)
            channels[c][n] -= p.lowPointers[c][n];

    if (p.transientDesigner != nullptr)
        p.transientDesigner->process(p.lowPointers, numFrames);

    // Adding the child-processed low band back completes the sum; a child that leaves it unchanged
    // restores the delayed input.
    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < numFrames; ++n)
            channels[c][n] += p.lowPointers[c][n];

    postProcess(channels, numFrames);
}

} // namespace plexon
