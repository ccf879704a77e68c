#pragma once

#include <vector>

namespace plexon
{

// The low-pass tables of the polyphase resamplers and of the true-peak upsampler, designed once
// per process on first use and shared, read-only, by every resampler.
//
// Every table is an odd-length, exactly symmetric (linear-phase) FIR whose taps sum to 1 (unit DC
// gain); its latency is the centre index (numTaps - 1) / 2, in samples of the higher rate. Two
// designs, both a sinc weighted by a Kaiser window of shape beta:
//  - low-pass by centre tap: the cutoff is solved so that the normalised centre tap takes a given
//    value. For a unit-gain design the centre tap is the area under the amplitude response, about
//    twice the -6 dB cutoff in cycles per sample, so fixing it fixes where the transition sits.
//  - Nyquist(M) filter: cutoff 1 / (2M), centre tap exactly 1/M and every tap at a non-zero
//    multiple of M from the centre exactly 0. For M = 2 this is a half-band filter, whose odd
//    polyphase branch passes the input samples unchanged; for M = 4 the true-peak upsampler
//    reproduces every original sample exactly between its interpolated ones.
// The window shapes trade passband flatness at 20 kHz against image rejection at the host rate
// each table is selected for; the figures are checked by the resampler tests.
// Threads: the first call designs (allocates) under the static-initialisation guard; afterwards
// every call only returns a reference.
class ResamplerCoefficients
{
public:
    enum class TableId
    {
        fixedX2,            // 127 taps, every rate
        fixedX4,            // 127 taps, every rate; adaptive x4 below 88200 Hz
        fixedX8,            // 127 taps, every rate; adaptive x8 below 88200 Hz
        halfBand115,        // adaptive x2 below 48000 Hz
        halfBand75,         // adaptive x2 from 48000 to 88200 Hz
        halfBand23,         // adaptive x2 from 88200 Hz
        x4Taps75,           // adaptive x4 from 88200 to 96000 Hz
        x4Taps51,           // adaptive x4 from 96000 Hz
        x8Taps103,          // adaptive x8 from 88200 to 96000 Hz
        x8Taps99,           // adaptive x8 from 96000 Hz
        truePeakBelow88k2,  // 95 taps, true-peak x4 below 88200 Hz; the clipper's at every rate
        truePeakFrom88k2,   // 35 taps, true-peak x4 from 88200 Hz
    };
    static constexpr int numTables = 12;

    enum class Design
    {
        lowPassByCentreTap,
        nyquist
    };

    // How a table is made, and where it is used: factor L and the lowest host rate (Hz) that
    // selects it, the rate at which its image rejection is weakest.
    struct Description
    {
        TableId id;
        const char* name;
        int numTaps;
        Design design;
        double centreTap;  // lowPassByCentreTap: the target; nyquist: 1 / factor (exact)
        double kaiserBeta;
        int factor;
        double referenceHostRate;
    };

    struct Table
    {
        std::vector<double> taps;
        int latency = 0; // centre index
    };

    static const Description& describe(TableId id);
    static const Table& get(TableId id);

    // Kaiser-windowed sinc with its cutoff chosen so that, after normalisation to unit DC gain,
    // the centre tap equals centreTap (0 < centreTap < 1). numTaps is odd and at least 3.
    static std::vector<double> designLowPassByCentreTap(int numTaps, double centreTap, double kaiserBeta);
    // Kaiser-windowed Nyquist(M) filter, M >= 2, as described above. numTaps is odd and at least 3.
    static std::vector<double> designNyquist(int numTaps, int band, double kaiserBeta);
    // Window value at distance k from the centre of a window reaching halfLength on either side.
    static double kaiserWindow(int k, int halfLength, double beta);
};

} // namespace plexon
