/*
 * Applies two peaking bands designed by the cookbook formulas: band 1 on both channels and band 2
 * only on the second. setParameter stores a value and redesigns both bands, and prepare redesigns
 * at the current rate and zeroes the history. process runs band 1 on both stereo channels as a
 * lane pair and then band 2 on the right lane through tickSection. Mono input gets band 1 alone.
 */
#include "MidSideShapingEq.h"

#include "BiquadPair.h"
#include "DesignFrequency.h"
#include "PlexonAssert.h"

#include <cmath>

namespace plexon
{

MidSideShapingEq::MidSideShapingEq(int numChannels) : Processor(numChannels, 6)
{
    // process indexes channels[1] and state[1] only when there are two channels.
    PLEXON_ASSERT(numChannels <= maxChannels, "The shaping equaliser serves at most two channels: " << numChannels);

    using Props = ParameterProperties;
    setParameterProperties({
        Props("", "", "Hz", {}, {}, 20.0, 20000.0, 0.1, 1.0),
        Props("", "", "dB", {}, {}, -20.0, 20.0, 0.0001, 1.0),
        Props("", "", "", {}, {}, 0.01, 10.0, 0.0001, 1.0),
        Props("", "", "Hz", {}, {}, 20.0, 20000.0, 0.1, 1.0),
        Props("", "", "dB", {}, {}, -20.0, 20.0, 0.0001, 1.0),
        Props("", "", "", {}, {}, 0.01, 10.0, 0.0001, 1.0),
    });
}

double MidSideShapingEq::getParameter(int index)
{
    switch (index)
    {
        case 0: return freq1;
        case 1: return gain1;
        case 2: return q1;
        case 3: return freq2;
        case 4: return gain2;
        case 5: return q2;
        default: return 0.0;
    }
}

void MidSideShapingEq::setParameter(int index, double value)
{
    switch (index)
    {
        case 0: freq1 = value; break;
        case 1: gain1 = value; break;
        case 2: q1 = value; break;
        case 3: freq2 = value; break;
        case 4: gain2 = value; break;
        case 5: q2 = value; break;
        default: break;
    }
    // Every write redesigns both bands but keeps the filter history.
    updateCoefficients();
}

void MidSideShapingEq::updateCoefficients()
{
    const double fs = getSampleRate();
    // Without a positive rate the bands keep their previous or zero coefficients, and the new
    // values wait for prepare.
    if (fs <= 0.0)
        return;

    // Both bands are always designed together, so checking band1.a0 in process also tells whether
    // band 2 has a design.
    band1 = designPeaking(freq1, gain1, q1, fs);
    band2 = designPeaking(freq2, gain2, q2, fs);
}

MidSideShapingEq::Coefficients MidSideShapingEq::designPeaking(double frequency, double gainDb, double q,
                                                                         double sampleRate)
{
    // Example: a gain of -6 dB gives A of about 0.708, and the band dips to A squared, about 0.5.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 6.283185307179586 * limitDesignFrequency(frequency, sampleRate) / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double cosW0 = std::cos(w0);
    Coefficients k;
    k.b0 = 1.0 + alpha * A;
    k.b1 = -2.0 * cosW0;
    k.b2 = 1.0 - alpha * A;
    k.a0 = 1.0 + alpha / A;
    k.a1 = -2.0 * cosW0;
    k.a2 = 1.0 - alpha / A;
    // Dividing by a0 leaves a0 at 1, which process uses as its flag.
    return normalisedByA0(k);
}

void MidSideShapingEq::prepare()
{
    // Designing before zeroing means the cleared history meets coefficients for the current rate.
    updateCoefficients();
    for (auto& channelState : state)
        for (double& value : channelState)
            value = 0.0;
}

bool MidSideShapingEq::isAtRest() const
{
    for (int c = 0; c < getNumOfChannels(); ++c)
        for (double value : state[c])
            if (value != 0.0)
                return false;
    return true;
}

void MidSideShapingEq::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);

    // a0 is 1 once designed; 0 means no rate has been prepared yet.
    if (band1.a0 != 0.0)
    {
        const Coefficients k1 = band1;
        const Coefficients k2 = band2;
        if (getNumOfChannels() == 2)
        {
            // Band 1 on both channels as the two lanes of one vector, band 2 on the right alone;
            // each lane steps exactly as tickSection does, so each channel is bit-identical to
            // running it alone.
            double* left = channels[0];
            double* right = channels[1];
            const BiquadPairSection band1Pair(k1);
            BiquadPairSection::State s1;
            // Band 2 has a single lane, so its history stays scalar and is stepped by tickSection.
            double s2[4];
            for (int i = 0; i < 4; ++i)
            {
                s1[i] = DoublePair{state[0][i], state[1][i]};
                s2[i] = state[1][4 + i];
            }
            for (int n = 0; n < numFrames; ++n)
            {
                const DoublePair y = band1Pair.tick(DoublePair{left[n], right[n]}, s1);
                left[n] = y[0];
                // The right channel is taken from band 1's output and passed through band 2, while
                // the left channel stops after band 1.
                right[n] = tickSection(y[1], s2, k2);
            }
            for (int i = 0; i < 4; ++i)
            {
                state[0][i] = s1[i][0];
                state[1][i] = s1[i][1];
                // Row 0's band-2 values are never written, so they stay zero from prepare.
                state[1][4 + i] = s2[i];
            }
        }
        else
        {
            double* samples = channels[0];
            // A single channel gets band 1 only, and band 2's design is unused.
            double* s1 = state[0];
            for (int n = 0; n < numFrames; ++n)
                samples[n] = tickSection(samples[n], s1, k1);
        }
    }

    postProcess(channels, numFrames);
}

} // namespace plexon
