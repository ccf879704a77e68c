#include "ReportCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
std::vector<double> stereoSine(double frequency, double amplitude, int frames, int sampleRate)
{
    std::vector<double> samples(static_cast<size_t>(frames) * 2);
    for (int n = 0; n < frames; ++n)
        samples[2 * static_cast<size_t>(n)] = samples[2 * static_cast<size_t>(n) + 1]
            = amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / sampleRate);
    return samples;
}
} // namespace

// A sine reads its level in its own third-octave band (0 dB: full scale) and far less elsewhere,
// in blocks of any size, at either common rate.
TEST(ReportCurves, SpectrumReadsASineInItsBandAtItsLevel)
{
    const struct
    {
        int sampleRate;
        double frequency;
        double amplitude;
        int block;
    } cases[] = {{44100, 1000.0, 0.5, 512}, {48000, 125.0, 0.1, 4096}, {48000, 8000.0, 1.0, 37}};
    for (const auto& c : cases)
    {
        ReportCurves curves(2, c.sampleRate);
        const auto audio = stereoSine(c.frequency, c.amplitude, 5 * c.sampleRate, c.sampleRate);
        for (size_t done = 0; done < audio.size() / 2; done += static_cast<size_t>(c.block))
            curves.add(audio.data() + 2 * done, static_cast<int>(std::min<size_t>(c.block, audio.size() / 2 - done)));

        const auto centres = curves.bandCentresHz();
        const auto levels = curves.bandLevelsDb();
        ASSERT_EQ(levels.size(), centres.size());
        for (size_t band = 0; band < centres.size(); ++band)
        {
            const double octavesAway = std::abs(std::log2(centres[band] / c.frequency));
            if (octavesAway < 0.1)
            {
                EXPECT_NEAR(levels[band], 20.0 * std::log10(c.amplitude), 0.5) << c.frequency << " Hz";
            }
            else if (octavesAway > 1.0)
            {
                EXPECT_LT(levels[band], 20.0 * std::log10(c.amplitude) - 40.0) << centres[band] << " Hz band";
            }
        }
        EXPECT_EQ(curves.segmentPeaksDb().size(), 50u);
    }
}

// The overview covers the whole audio in at most the columns asked for, whatever the length, and
// marks where a sample passes the -1 dBTP ceiling.
TEST(ReportCurves, OverviewCoversEverythingAndMarksOvers)
{
    const int sampleRate = 44100;
    for (const int seconds : {1, 30, 400})
    {
        ReportCurves curves(2, sampleRate);
        std::vector<double> quiet(2 * static_cast<size_t>(sampleRate));
        for (size_t i = 0; i < quiet.size(); ++i)
            quiet[i] = (i / 2) % 2 == 0 ? 0.5 : -0.5; // every column holds both extremes
        for (int s = 0; s < seconds; ++s)
            curves.add(quiet.data(), sampleRate);
        auto loud = quiet;
        loud[2 * 100 + 1] = -0.95; // one sample over the ceiling, in the last second
        curves.add(loud.data(), sampleRate);

        const auto columns = curves.overview(1000);
        ASSERT_GE(columns.size(), seconds == 1 ? 500u : 1000u);
        ASSERT_LE(columns.size(), 1000u);
        std::vector<size_t> overs;
        for (size_t i = 0; i < columns.size(); ++i)
        {
            if (columns[i].over)
                overs.push_back(i);
            else
                ASSERT_TRUE(columns[i].high == 0.5f && columns[i].low == -0.5f) << seconds << " s, column " << i;
        }
        ASSERT_EQ(overs.size(), 1u) << seconds << " s";
        EXPECT_EQ(columns[overs[0]].low, -0.95f);
        EXPECT_GE(overs[0] + 1, columns.size() * static_cast<size_t>(seconds) / static_cast<size_t>(seconds + 1));
    }
}
