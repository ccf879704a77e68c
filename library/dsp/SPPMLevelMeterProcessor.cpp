#include "SPPMLevelMeterProcessor.h"

#include "PlexonAssert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plexon
{

namespace
{
constexpr double lowestLevel = std::numeric_limits<double>::lowest();
// dB below the lowest the peak can have fallen to by a sample at which that sample is taken to be
// certainly unable to raise it: covers the rounding of pow, log10, the peak's steps and the
// bound's own per-sample steps (all far below 1e-9 dB for blocks of up to millions of samples), so
// the skip never changes a comparison's outcome.
constexpr double skipMarginDb = 1e-6;
}

SPPMLevelMeterProcessor::SPPMLevelMeterProcessor(int numChannels) : LevelDistributorProcessor(numChannels, 0)
{
    PLEXON_ASSERT(numChannels <= maxChannels, "A level meter serves at most two channels: " << numChannels);
    setParameterProperties({});
    for (int c = 0; c < maxChannels; ++c)
        peak[c] = heldPeak[c] = lowestLevel;
}

void SPPMLevelMeterProcessor::prepare()
{
    // At least one slot, so that absurdly low rates still give a defined window.
    const int windowSize = std::max(1, static_cast<int>(rmsWindowSeconds * getSampleRate()));
    for (int c = 0; c < getNumOfChannels(); ++c)
    {
        heldPeak[c] = lowestLevel;
        peak[c] = lowestLevel;
        holdTimer[c] = 0.0;
        rmsWindow[c].resize(windowSize);
        rmsWindow[c].clear(windowSize);
        rmsIndex[c] = 0;
        sumOfSquares[c] = 0.0;
        nonZeroSquares[c] = 0;
    }
    rmsLength = rmsWindow[0].getSize();
}

bool SPPMLevelMeterProcessor::isAtRest() const
{
    for (int c = 0; c < getNumOfChannels(); ++c)
        if (!rmsWindow[c].holdsOnlyFillValue() || sumOfSquares[c] != 0.0 || peak[c] != lowestLevel
            || heldPeak[c] != lowestLevel || holdTimer[c] != 0.0)
            return false;
    return true;
}

void SPPMLevelMeterProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    PLEXON_ASSERT(rmsLength > 0, "The level meter processes only after a sample rate was set");

    const double dt = 1.0 / getSampleRate();
    const double peakStepDb = 60.0 * dt / peakReleaseSeconds;
    const double holdStepDb = 60.0 * dt / holdReleaseSeconds;

    // skipBelow: the lowest the peak (linear) can have fallen to by the current sample, less the
    // margin; it starts from the peak, or from the sample that last set it, and falls by one step
    // factor per sample. A sample at or below it cannot raise the peak, and its level in dB need
    // not be computed: most samples near the peak are passed without a logarithm.
    const double marginFactor = std::pow(10.0, -skipMarginDb / 20.0);
    const double stepFactor = std::pow(10.0, -peakStepDb / 20.0);
    const double ceilingLinear = std::pow(10.0, ceiling / 20.0);

    for (int c = 0; c < getNumOfChannels(); ++c)
    {
        const double* samples = channels[c];
        double* window = rmsWindow[c].getData();
        int index = rmsIndex[c];
        double sum = sumOfSquares[c];
        int nonZero = nonZeroSquares[c];
        double peakDb = peak[c];
        double heldDb = heldPeak[c];
        double timer = holdTimer[c];
        // 0 while the peak reads the lowest double: only exact zeros are skipped then.
        double skipBelow = std::pow(10.0, std::min(peakDb, ceiling) / 20.0) * marginFactor;

        for (int n = 0; n < numFrames; ++n)
        {
            const double x = samples[n];

            if (peakDb >= floor)
                peakDb -= peakStepDb;
            if (heldDb >= floor)
            {
                timer += dt;
                if (timer >= holdSeconds)
                    heldDb -= holdStepDb;
            }

            const double magnitude = std::fabs(x);
            skipBelow *= stepFactor;
            if (!(magnitude <= skipBelow))
            {
                const double levelDb = x != 0.0 ? 20.0 * std::log10(magnitude) : lowestLevel;
                if (levelDb > peakDb)
                {
                    peakDb = std::min(levelDb, ceiling);
                    skipBelow = std::min(magnitude, ceilingLinear) * marginFactor;
                    if (peakDb > heldDb)
                    {
                        heldDb = peakDb;
                        timer = 0.0;
                    }
                }
            }

            const double square = x * x;
            const double replaced = window[index];
            window[index] = square;
            sum += square - replaced;
            nonZero += (square != 0.0 ? 1 : 0) - (replaced != 0.0 ? 1 : 0);
            if (nonZero == 0)
                sum = 0.0;
            if (++index == rmsLength)
                index = 0;
        }

        rmsIndex[c] = index;
        nonZeroSquares[c] = nonZero;
        peak[c] = peakDb;
        heldPeak[c] = heldDb;
        holdTimer[c] = timer;

        // Rounding in the running sum can leave it slightly negative.
        if (sum < 0.0)
            sum = 0.0;
        sumOfSquares[c] = sum;
        const double rms = std::sqrt(sum / rmsWindow[c].getSize());
        publishLevels(c, peakDb, heldDb, rms != 0.0 ? 20.0 * std::log10(rms) + 3.0 : lowestLevel);
    }

    postProcess(channels, numFrames);
}

} // namespace plexon
