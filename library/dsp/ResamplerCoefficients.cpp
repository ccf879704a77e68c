#include "ResamplerCoefficients.h"

#include "PlexonAssert.h"

#include <array>
#include <cmath>
#include <numbers>

namespace plexon
{

namespace
{
using Id = ResamplerCoefficients::TableId;
using D = ResamplerCoefficients::Design;

// Window shapes: the x2 tables reach about 90 dB of image rejection with a passband flat to
// +-0.001 dB at 20 kHz; where the centre tap puts the cutoff close to 20 kHz or to the first image
// (the fixed x4 and x8 tables at 44.1 kHz), the shape balances droop against rejection. The
// true-peak tables favour a small ripple: an overshoot reads as a peak that is not there.
constexpr std::array<ResamplerCoefficients::Description, ResamplerCoefficients::numTables> descriptions = {{
    {Id::fixedX2, "fixed x2", 127, D::lowPassByCentreTap, 0.4624954546195511, 9.0, 2, 44100.0},
    {Id::fixedX4, "fixed x4", 127, D::lowPassByCentreTap, 0.23973727487445665, 6.5, 4, 44100.0},
    {Id::fixedX8, "fixed x8", 127, D::lowPassByCentreTap, 0.122999211174548, 4.5, 8, 44100.0},
    {Id::halfBand115, "half-band 115", 115, D::nyquist, 0.5, 8.2, 2, 44100.0},
    {Id::halfBand75, "half-band 75", 75, D::nyquist, 0.5, 9.6, 2, 48000.0},
    {Id::halfBand23, "half-band 23", 23, D::nyquist, 0.5, 9.5, 2, 88200.0},
    {Id::x4Taps75, "x4 75 taps", 75, D::lowPassByCentreTap, 0.15735016737501198, 7.0, 4, 88200.0},
    {Id::x4Taps51, "x4 51 taps", 51, D::lowPassByCentreTap, 0.145016697796672, 7.5, 4, 96000.0},
    {Id::x8Taps103, "x8 103 taps", 103, D::lowPassByCentreTap, 0.08243880136022093, 7.5, 8, 88200.0},
    {Id::x8Taps99, "x8 99 taps", 99, D::lowPassByCentreTap, 0.08013066228954431, 8.0, 8, 96000.0},
    {Id::truePeakBelow88k2, "true-peak 95", 95, D::nyquist, 0.25, 5.0, 4, 44100.0},
    {Id::truePeakFrom88k2, "true-peak 35", 35, D::lowPassByCentreTap, 0.17410755727250163, 4.5, 4, 88200.0},
}};

// Modified Bessel function of the first kind, order 0, by its power series (converges quickly
// for the window shapes in use, beta below 20).
double besselI0(double x)
{
    const double quarterSquare = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 500; ++k)
    {
        term *= quarterSquare / (static_cast<double>(k) * k);
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

void checkLength(int numTaps)
{
    PLEXON_ASSERT(numTaps >= 3 && numTaps % 2 == 1, "Filter length must be odd and at least 3: " << numTaps);
}

// Unnormalised ideal low-pass tap at distance k from the centre, cutoff fc in cycles per sample.
double sincTap(int k, double fc)
{
    if (k == 0)
        return 2.0 * fc;
    return std::sin(2.0 * std::numbers::pi * fc * k) / (std::numbers::pi * k);
}

// Centre tap after normalising the windowed sinc of cutoff fc to unit DC gain.
double normalisedCentre(const std::vector<double>& window, double fc)
{
    const int half = static_cast<int>(window.size()) - 1;
    double sides = 0.0;
    for (int k = 1; k <= half; ++k)
        sides += sincTap(k, fc) * window[static_cast<size_t>(k)];
    const double centre = sincTap(0, fc) * window[0];
    return centre / (centre + 2.0 * sides);
}

// Builds the full symmetric table from its centre and the taps at distance 1 .. half, the side
// taps scaled so that the whole table sums to 1.
std::vector<double> assemble(double centre, std::vector<double> sides)
{
    const int half = static_cast<int>(sides.size()) - 1; // sides[0] unused
    double sideSum = 0.0;
    for (int k = 1; k <= half; ++k)
        sideSum += sides[static_cast<size_t>(k)];
    const double scale = (1.0 - centre) / (2.0 * sideSum);

    std::vector<double> taps(static_cast<size_t>(2 * half + 1));
    taps[static_cast<size_t>(half)] = centre;
    for (int k = 1; k <= half; ++k)
    {
        const double v = sides[static_cast<size_t>(k)] * scale;
        taps[static_cast<size_t>(half + k)] = v;
        taps[static_cast<size_t>(half - k)] = v;
    }
    return taps;
}

ResamplerCoefficients::Table design(const ResamplerCoefficients::Description& d)
{
    ResamplerCoefficients::Table table;
    table.taps = d.design == D::nyquist ? ResamplerCoefficients::designNyquist(d.numTaps, d.factor, d.kaiserBeta)
                                        : ResamplerCoefficients::designLowPassByCentreTap(d.numTaps, d.centreTap,
                                                                                          d.kaiserBeta);
    table.latency = (d.numTaps - 1) / 2;
    return table;
}
} // namespace

double ResamplerCoefficients::kaiserWindow(int k, int halfLength, double beta)
{
    const double r = static_cast<double>(k) / halfLength;
    const double inside = 1.0 - r * r;
    return besselI0(beta * std::sqrt(inside > 0.0 ? inside : 0.0)) / besselI0(beta);
}

std::vector<double> ResamplerCoefficients::designLowPassByCentreTap(int numTaps, double centreTap, double kaiserBeta)
{
    checkLength(numTaps);
    PLEXON_ASSERT(centreTap > 0.0 && centreTap < 1.0, "Centre tap out of range: " << centreTap);
    const int half = (numTaps - 1) / 2;
    std::vector<double> window(static_cast<size_t>(half + 1));
    for (int k = 0; k <= half; ++k)
        window[static_cast<size_t>(k)] = kaiserWindow(k, half, kaiserBeta);

    // The normalised centre tap grows with the cutoff; bisect down to the last representable step.
    double lo = 0.0;
    double hi = 0.5;
    for (int i = 0; i < 200 && hi - lo > 0.0; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi)
            break;
        (normalisedCentre(window, mid) < centreTap ? lo : hi) = mid;
    }
    const double fc = 0.5 * (lo + hi);

    std::vector<double> sides(static_cast<size_t>(half + 1), 0.0);
    for (int k = 1; k <= half; ++k)
        sides[static_cast<size_t>(k)] = sincTap(k, fc) * window[static_cast<size_t>(k)];
    return assemble(centreTap, std::move(sides));
}

std::vector<double> ResamplerCoefficients::designNyquist(int numTaps, int band, double kaiserBeta)
{
    checkLength(numTaps);
    PLEXON_ASSERT(band >= 2, "Nyquist band must be at least 2: " << band);
    const int half = (numTaps - 1) / 2;
    const double fc = 0.5 / band;
    std::vector<double> sides(static_cast<size_t>(half + 1), 0.0);
    for (int k = 1; k <= half; ++k)
        if (k % band != 0) // the sinc's own zeros, set exactly
            sides[static_cast<size_t>(k)] = sincTap(k, fc) * kaiserWindow(k, half, kaiserBeta);
    return assemble(1.0 / band, std::move(sides));
}

const ResamplerCoefficients::Description& ResamplerCoefficients::describe(TableId id)
{
    const auto index = static_cast<size_t>(id);
    PLEXON_ASSERT(index < descriptions.size(), "Unknown resampler table: " << index);
    return descriptions[index];
}

const ResamplerCoefficients::Table& ResamplerCoefficients::get(TableId id)
{
    static const std::array<Table, numTables> tables = [] {
        std::array<Table, numTables> t;
        for (size_t i = 0; i < descriptions.size(); ++i)
            t[i] = design(descriptions[i]);
        return t;
    }();
    return tables[static_cast<size_t>(describe(id).id)];
}

} // namespace plexon
