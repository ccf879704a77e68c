#pragma once

#include "ConvolutionProcessor.h"
#include "ResamplerBase.h"

namespace plexon
{

// Common part of the FIR interpolator and decimator by an integer factor L: the factor and the
// anti-imaging / anti-aliasing low-pass, held in an embedded convolution processor (which reports
// the filter's latency, leading zeros included, at the higher rate).
// Channels: 1 or 2. Threads: as ResamplerBase.
class PolyPhaseResampler : public ResamplerBase
{
public:
    PolyPhaseResampler(int numChannels, bool isDownsampler);

    // Loads leadingZeros zeros followed by tapCount coefficients into every channel, with reported
    // latency latency + leadingZeros. Sets the half-band flag when the loaded length N is odd, the
    // latency is (N - 1) / 2 and every tap at an odd index other than the centre is exactly 0.
    // Call prepareResampler afterwards.
    void loadFilter(const double* coefficients, int tapCount, int latency, int leadingZeros);

    ConvolutionProcessor& getFilter() noexcept { return filter; }
    const ConvolutionProcessor& getFilter() const noexcept { return filter; }
    bool isHalfBand() const noexcept { return halfBand; }
    int getNumChannels() const noexcept { return numChannels; }

    // Re-creates and clears the convolution state (the filter does not depend on the rate).
    void prepareResampler() override;
    // 0 while the factor is 1, else the loaded filter's latency.
    int getLatency() override;
    int getFactor() const override { return factor; }
    void setFactor(int newFactor) override;
    bool isAtRest() const override;
    bool isDownsampler() const override { return downsampler; }

protected:
    // Loaded length including leading zeros (the same for every channel).
    int getLoadedLength() const { return filter.getImpulseResponse(0).getSize(); }
    int getFirstTap() const noexcept { return firstTap; }
    int resolveFactor(int requested) const noexcept { return requested < 1 ? factor : requested; }

private:
    bool downsampler;
    int numChannels;
    int factor = 1;
    ConvolutionProcessor filter;
    bool halfBand = false;
    int firstTap = 0; // index of the first coefficient after the leading zeros
};

} // namespace plexon
