/*
 * Holds what the integer-factor interpolator and decimator share: the factor and the low-pass,
 * kept in an embedded convolution processor that also supplies the latency and the rest state.
 * loadFilter fills every channel and classifies the filter as half-band. setFactor re-prepares
 * through the virtual prepareResampler, so a derived class resizes its own state for the new
 * factor.
 */
#include "PolyPhaseResampler.h"

#include "PlexonAssert.h"

namespace plexon
{

PolyPhaseResampler::PolyPhaseResampler(int numChannels, bool isDownsampler)
    : downsampler(isDownsampler), numChannels(numChannels), filter(numChannels, 0, 0)
{
    PLEXON_ASSERT(numChannels >= 1 && numChannels <= 2, "Resamplers take one or two channels: " << numChannels);
    // The tables are short and their outer taps, small as they are, belong to the design: dropping
    // them would make the response asymmetric and move its centre.
    filter.setTrimTail(false);
}

void PolyPhaseResampler::loadFilter(const double* coefficients, int tapCount, int latency, int leadingZeros)
{
    filter.loadImpulseResponse(coefficients, tapCount, latency, leadingZeros, -1);
    firstTap = leadingZeros;

    // Starts true and is cleared by the first channel that fails; e.g. N = 7 gives centre 3, so
    // the latency must be 3 and taps 1 and 5 exactly zero, while tap 3 may be anything.
    halfBand = true;
    for (int c = 0; c < numChannels && halfBand; ++c)
    {
        const SampleVector& response = filter.getImpulseResponse(c);
        const int n = response.getSize();
        const int centre = (n - 1) / 2;
        if (n % 2 == 0 || filter.getLatency() != centre)
        {
            halfBand = false;
            break;
        }
        const double* taps = response.getData();
        for (int t = 1; t < n; t += 2)
            if (t != centre && taps[t] != 0.0)
            {
                halfBand = false;
                break;
            }
    }
}

void PolyPhaseResampler::prepareResampler()
{
    filter.setSampleRate(1.0);
    filter.reinitialize();
}

int PolyPhaseResampler::getLatency()
{
    // A factor of 1 reports no delay, whatever filter is loaded.
    return factor < 2 ? 0 : filter.getLatency();
}

void PolyPhaseResampler::setFactor(int newFactor)
{
    PLEXON_ASSERT(newFactor >= 1, "Resampling factor must be positive: " << newFactor);
    factor = newFactor;
    prepareResampler();
}

bool PolyPhaseResampler::isAtRest() const
{
    return filter.isAtRest();
}

} // namespace plexon
