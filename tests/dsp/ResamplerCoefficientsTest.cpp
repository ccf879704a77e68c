#include "ResamplerCoefficients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

using plexon::ResamplerCoefficients;
using Id = ResamplerCoefficients::TableId;

namespace
{

// Zero-phase amplitude of a symmetric odd-length table at f cycles per sample (of the high rate).
double amplitude(const std::vector<double>& taps, double f)
{
    const int centre = static_cast<int>(taps.size() - 1) / 2;
    double a = taps[static_cast<size_t>(centre)];
    for (int k = 1; k <= centre; ++k)
        a += 2.0 * taps[static_cast<size_t>(centre + k)] * std::cos(2.0 * std::numbers::pi * f * k);
    return a;
}

double toDb(double gain)
{
    return 20.0 * std::log10(std::max(std::abs(gain), 1e-300));
}

// Largest gain deviation in dB over [0, 20 kHz] at host rate fs, for a filter running at L * fs.
double passbandDeviationDb(const std::vector<double>& taps, int factor, double fs)
{
    double worst = 0.0;
    for (double hz = 0.0; hz <= 20000.0; hz += 10.0)
        worst = std::max(worst, std::abs(toDb(amplitude(taps, hz / (factor * fs)))));
    return worst;
}

// Attenuation in dB of the weakest point of the images of a 0 .. 20 kHz band, that is over
// [fs - 20 kHz, L * fs / 2] at the high rate.
double imageRejectionDb(const std::vector<double>& taps, int factor, double fs)
{
    double loudest = -400.0;
    for (double hz = fs - 20000.0; hz <= 0.5 * factor * fs; hz += 5.0)
        loudest = std::max(loudest, toDb(amplitude(taps, hz / (factor * fs))));
    return -loudest;
}

struct TableCase
{
    Id id;
    int numTaps;
    double centreTap;      // the required centre tap
    int nyquistBand;       // > 0: every tap at a non-zero multiple of this distance is exactly 0
    int factor;            // interpolation factor the table serves
    double hostRate;       // the lowest host rate that selects it, Hz
    double minRejectionDb; // design floor for the image rejection at hostRate
};

// Centre taps of the low-pass-by-centre-tap tables are fixed values of the filter set; the
// true-peak table for rates below 88200 Hz is a Nyquist(4) filter with its cutoff at the lower
// rate's Nyquist frequency (centre 1/4), the half-bands have centre 1/2.
const TableCase tableCases[] = {
    {Id::fixedX2, 127, 0.4624954546195511, 0, 2, 44100.0, 95.0},
    {Id::fixedX4, 127, 0.23973727487445665, 0, 4, 44100.0, 55.0},
    {Id::fixedX8, 127, 0.122999211174548, 0, 8, 44100.0, 18.0},
    {Id::halfBand115, 115, 0.5, 2, 2, 44100.0, 80.0},
    {Id::halfBand75, 75, 0.5, 2, 2, 48000.0, 90.0},
    {Id::halfBand23, 23, 0.5, 2, 2, 88200.0, 88.0},
    {Id::x4Taps75, 75, 0.15735016737501198, 0, 4, 88200.0, 90.0},
    {Id::x4Taps51, 51, 0.145016697796672, 0, 4, 96000.0, 88.0},
    {Id::x8Taps103, 103, 0.08243880136022093, 0, 8, 88200.0, 80.0},
    {Id::x8Taps99, 99, 0.08013066228954431, 0, 8, 96000.0, 88.0},
    {Id::truePeakBelow88k2, 95, 0.25, 4, 4, 44100.0, 24.0},
    {Id::truePeakFrom88k2, 35, 0.17410755727250163, 0, 4, 88200.0, 60.0},
};

} // namespace

TEST(ResamplerCoefficients, EveryTableIsASymmetricUnitGainLowPassWithItsCentreTap)
{
    for (const TableCase& tc : tableCases)
    {
        const auto& table = ResamplerCoefficients::get(tc.id);
        const auto& h = table.taps;
        SCOPED_TRACE(ResamplerCoefficients::describe(tc.id).name);
        ASSERT_EQ(static_cast<int>(h.size()), tc.numTaps);
        const int centre = (tc.numTaps - 1) / 2;
        EXPECT_EQ(table.latency, centre);
        EXPECT_NEAR(h[static_cast<size_t>(centre)], tc.centreTap, 1e-12);

        double sum = 0.0;
        for (int i = 0; i < tc.numTaps; ++i)
        {
            EXPECT_EQ(h[static_cast<size_t>(i)], h[static_cast<size_t>(tc.numTaps - 1 - i)]) << "tap " << i;
            sum += h[static_cast<size_t>(i)];
        }
        EXPECT_NEAR(sum, 1.0, 1e-9);
        EXPECT_NE(h.front(), 0.0) << "the table is longer than its design";

        if (tc.nyquistBand > 0)
        {
            EXPECT_EQ(h[static_cast<size_t>(centre)], 1.0 / tc.nyquistBand);
            for (int k = tc.nyquistBand; k <= centre; k += tc.nyquistBand)
                EXPECT_EQ(h[static_cast<size_t>(centre + k)], 0.0) << "distance " << k;
            // The other taps of a Nyquist filter must not vanish.
            EXPECT_NE(h[static_cast<size_t>(centre + 1)], 0.0);
        }
    }
}

TEST(ResamplerCoefficients, TwoTimesFiltersAreFlatTo20kHzAtTheRatesTheyServe)
{
    struct Case
    {
        Id id;
        double fs;
    };
    // The half-bands at the rates the adaptive pair selects them for; the fixed x2 filter from
    // 48 kHz (at 44.1 kHz its centre tap puts the -6 dB point at 20.4 kHz).
    const Case cases[] = {{Id::halfBand115, 44100.0}, {Id::halfBand75, 48000.0}, {Id::halfBand23, 88200.0},
                          {Id::halfBand23, 96000.0},  {Id::fixedX2, 48000.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(ResamplerCoefficients::describe(c.id).name);
        EXPECT_LE(passbandDeviationDb(ResamplerCoefficients::get(c.id).taps, 2, c.fs), 0.05) << "at " << c.fs;
    }
}

TEST(ResamplerCoefficients, ImageRejectionMeetsEachTablesDesignFloor)
{
    std::printf("%-14s %5s %3s %8s %14s %12s\n", "table", "taps", "L", "host Hz", "rejection dB", "0-20k dB");
    for (const TableCase& tc : tableCases)
    {
        const auto& h = ResamplerCoefficients::get(tc.id).taps;
        const double rejection = imageRejectionDb(h, tc.factor, tc.hostRate);
        const double deviation = passbandDeviationDb(h, tc.factor, tc.hostRate);
        std::printf("%-14s %5d %3d %8.0f %14.1f %12.4f\n", ResamplerCoefficients::describe(tc.id).name, tc.numTaps,
                    tc.factor, tc.hostRate, rejection, deviation);
        EXPECT_GE(rejection, tc.minRejectionDb) << ResamplerCoefficients::describe(tc.id).name;
    }
}

TEST(ResamplerCoefficients, DesignRejectsMalformedRequests)
{
    EXPECT_ANY_THROW(ResamplerCoefficients::designLowPassByCentreTap(126, 0.5, 8.0));
    EXPECT_ANY_THROW(ResamplerCoefficients::designLowPassByCentreTap(127, 1.0, 8.0));
    EXPECT_ANY_THROW(ResamplerCoefficients::designNyquist(1, 2, 8.0));
    EXPECT_ANY_THROW(ResamplerCoefficients::designNyquist(23, 1, 8.0));
}
