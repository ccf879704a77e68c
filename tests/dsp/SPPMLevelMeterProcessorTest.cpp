#include "SPPMLevelMeterProcessor.h"

#include "AssertionFailureException.h"
#include "ProcessorContract.h"
#include "TestSignals.h"
#include "ValueLink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using QVLibrary::SPPMLevelMeterProcessor;
using QVLibrary::ValueLink;

namespace
{
constexpr double lowest = std::numeric_limits<double>::lowest();

// A stereo meter with one link of each kind, as the shell wires the input meter.
struct MeterFixture
{
    explicit MeterFixture(double rate) : sampleRate(rate)
    {
        meter.addPeakLink(&peak);
        meter.addRmsLink(&rms);
        meter.addHoldLink(&hold);
        meter.setSampleRate(sampleRate);
    }

    // Processes [start, end) of the buffer in blocks of blockSize.
    void run(StereoBuffer& buffer, int start, int end, int blockSize = 1024)
    {
        for (int n = start; n < end; n += blockSize)
        {
            double* pointers[2] = {buffer[0].data() + n, buffer[1].data() + n};
            meter.process(pointers, std::min(blockSize, end - n));
        }
    }

    double sampleRate;
    SPPMLevelMeterProcessor meter {2};
    ValueLink<double> peak {2};
    ValueLink<double> rms {2};
    ValueLink<double> hold {2};
};

double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}
} // namespace

TEST(SPPMLevelMeterProcessor, SilenceReadsTheLowestDouble)
{
    MeterFixture f(48000.0);
    EXPECT_TRUE(f.meter.isAtRest());
    StereoBuffer silence(1024);
    f.run(silence, 0, 1024);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(f.peak.getValue(c), lowest);
        EXPECT_EQ(f.hold.getValue(c), lowest);
        EXPECT_EQ(f.rms.getValue(c), lowest);
    }
    EXPECT_TRUE(f.meter.isAtRest());

    StereoBuffer one(1);
    one[1][0] = 1e-3;
    f.run(one, 0, 1);
    EXPECT_FALSE(f.meter.isAtRest());
}

TEST(SPPMLevelMeterProcessor, ReadsSineLevelsAndLeavesTheAudioAlone)
{
    for (double rate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(rate);
        MeterFixture f(rate);
        // Both tones fit the 0.3 s window in whole cycles, so the window's mean square is exact.
        const int frames = static_cast<int>(0.5 * rate);
        StereoBuffer buffer(frames);
        buffer[0] = makeSine(1000.0, rate, frames, 1.0);
        buffer[1] = makeSine(250.0, rate, frames, 0.5, 0.7);
        const auto input = buffer.data;
        f.run(buffer, 0, frames, 500);
        EXPECT_EQ(buffer.data, input);

        // RMS of a sine is amplitude / sqrt(2); the scale adds 3 dB.
        EXPECT_NEAR(f.rms.getValue(0), toDb(1.0 / std::sqrt(2.0)) + 3.0, 1e-9);
        EXPECT_NEAR(f.rms.getValue(0), -0.0103, 1e-4);
        EXPECT_NEAR(f.rms.getValue(1), toDb(0.5 / std::sqrt(2.0)) + 3.0, 1e-9);

        // Sample peaks fall just short of the amplitude, and the peak sags between maxima.
        EXPECT_LE(f.hold.getValue(0), 0.0);
        EXPECT_GT(f.hold.getValue(0), -0.01);
        EXPECT_GT(f.peak.getValue(0), -0.05);
        EXPECT_LE(f.peak.getValue(1), toDb(0.5));
        EXPECT_GT(f.peak.getValue(1), toDb(0.5) - 0.05);
    }
}

TEST(SPPMLevelMeterProcessor, RmsCoversExactlyTheLastThreeTenthsOfASecond)
{
    MeterFixture f(44100.0);
    const int window = 13230;
    const int sineFrames = 22050;
    StereoBuffer buffer(sineFrames + window);
    const auto sine = makeSine(1000.0, 44100.0, sineFrames, 1.0);
    std::copy(sine.begin(), sine.end(), buffer[0].begin());
    std::copy(sine.begin(), sine.end(), buffer[1].begin());
    f.run(buffer, 0, sineFrames);
    const double full = f.rms.getValue(0);

    // Half the window of zeros halves the energy: 3 dB down.
    f.run(buffer, sineFrames, sineFrames + window / 2);
    EXPECT_NEAR(f.rms.getValue(0), full + 10.0 * std::log10(0.5), 1e-9);

    f.run(buffer, sineFrames + window / 2, sineFrames + window - 1);
    EXPECT_GT(f.rms.getValue(1), lowest) << "one square of the sine is still in the window";
    f.run(buffer, sineFrames + window - 1, sineFrames + window);
    EXPECT_EQ(f.rms.getValue(0), lowest);
    EXPECT_EQ(f.rms.getValue(1), lowest);
}

TEST(SPPMLevelMeterProcessor, ClampsPeaksAtEighteenDb)
{
    MeterFixture f(48000.0);
    StereoBuffer buffer(10);
    buffer[0][3] = 10.0; // +20 dB
    buffer[1][5] = -0.5;
    f.run(buffer, 0, 10);
    const double stepDb = 60.0 / 3.5 / 48000.0;
    EXPECT_NEAR(f.peak.getValue(0), 18.0 - 6 * stepDb, 1e-9);
    EXPECT_EQ(f.hold.getValue(0), 18.0);
    EXPECT_NEAR(f.peak.getValue(1), toDb(0.5) - 4 * stepDb, 1e-9);
    EXPECT_EQ(f.hold.getValue(1), toDb(0.5));
}

TEST(SPPMLevelMeterProcessor, PeakFallsFromTheStartAndHeldPeakAfterTwoSeconds)
{
    const double rate = 48000.0;
    MeterFixture f(rate);
    const int leftBurst = 100;
    const int rightBurst = 24100; // half a second later, 20 dB lower
    const int frames = static_cast<int>(25.0 * rate);
    StereoBuffer buffer(frames);
    buffer[0][leftBurst] = 1.0;
    buffer[1][rightBurst] = -0.1;

    // Two samples' worth of the fastest fall (30 dB/s hold) covers where within a sample the
    // hold time runs out.
    const double tolerance = 2.0 * 30.0 / rate;
    const int block = 480;
    for (int start = 0; start + block <= static_cast<int>(12.0 * rate); start += block)
    {
        f.run(buffer, start, start + block, block);
        const int last = start + block - 1;
        const struct
        {
            int channel;
            int burst;
            double levelDb;
        } sides[] = {{0, leftBurst, 0.0}, {1, rightBurst, -20.0}};
        for (const auto& side : sides)
        {
            if (last < side.burst)
                continue;
            const double t = (last - side.burst) / rate; // seconds since the burst
            const double peakDb = side.levelDb - 60.0 / 3.5 * t;
            const double heldDb = t < 2.0 ? side.levelDb : side.levelDb - 30.0 * (t - 2.0);
            // Away from the -300 dB stop, which is checked below.
            if (peakDb > -290.0)
            {
                ASSERT_NEAR(f.peak.getValue(side.channel), peakDb, tolerance)
                    << "channel " << side.channel << " at " << t << " s";
            }
            if (heldDb > -290.0)
            {
                ASSERT_NEAR(f.hold.getValue(side.channel), heldDb, tolerance)
                    << "channel " << side.channel << " at " << t << " s";
            }
        }
    }

    // Both levels stop once they have passed -300 dB.
    f.run(buffer, static_cast<int>(12.0 * rate), frames - static_cast<int>(rate));
    const double peakStop = f.peak.getValue(0);
    const double holdStop = f.hold.getValue(1);
    EXPECT_LT(peakStop, -300.0);
    EXPECT_GT(peakStop, -300.0 - 60.0 / 3.5 / rate);
    EXPECT_LT(holdStop, -300.0);
    EXPECT_GT(holdStop, -300.0 - 30.0 / rate);
    f.run(buffer, frames - static_cast<int>(rate), frames);
    EXPECT_EQ(f.peak.getValue(0), peakStop);
    EXPECT_EQ(f.hold.getValue(1), holdStop);
}

TEST(SPPMLevelMeterProcessor, LinksNeedAValuePerChannelAndStopWhenRemoved)
{
    SPPMLevelMeterProcessor meter(2);
    ValueLink<double> mono(1);
    EXPECT_THROW(meter.addPeakLink(&mono), QVLibrary::AssertionFailureException);

    ValueLink<double> link(2);
    meter.addRmsLink(&link);
    meter.removeRmsLink(&link);
    meter.setSampleRate(48000.0);
    StereoBuffer buffer(64);
    double* pointers[2] = {buffer[0].data(), buffer[1].data()};
    meter.process(pointers, 64);
    EXPECT_EQ(link.getValue(0), 0.0) << "a removed link was written";
}

TEST(SPPMLevelMeterProcessor, ProcessesAnyBlockWithoutAllocating)
{
    ValueLink<double> peak(2), rms(2), hold(2);
    expectBlockContract<SPPMLevelMeterProcessor>(
        [&](SPPMLevelMeterProcessor& meter) {
            meter.addPeakLink(&peak);
            meter.addRmsLink(&rms);
            meter.addHoldLink(&hold);
            meter.setSampleRate(44100.0);
        },
        2);
}
