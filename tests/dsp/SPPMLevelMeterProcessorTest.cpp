/*
 * Checks a stereo level meter that writes peak, RMS and held-peak readings in dB into ValueLink
 * targets, one value per channel. A fixture wires one link of each kind, sets the sample rate, and
 * feeds chosen buffer ranges through process in blocks. The tests read the links after a run, so
 * each check sees the state at the last processed sample. They cover silence and the at-rest flag,
 * sine levels with the audio unchanged, the 0.3 s RMS window, the +18 dB clamp, the fall rates and
 * the -300 dB stop, link checks and removal, block handling, and a per-sample dB reference that
 * peak and hold must match exactly.
 */
#include "SPPMLevelMeterProcessor.h"

#include "AssertionFailureException.h"
#include "ProcessorContract.h"
#include "TestSignals.h"
#include "ValueLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using plexon::SPPMLevelMeterProcessor;
using plexon::ValueLink;

namespace
{
// Silent readings are the lowest finite double, not minus infinity, so the tests compare them with
// exact equality.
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
            // Each block sees a slice that starts at n. The last block is cut by min(blockSize,
            // end - n); for example, end 1000 in blocks of 500 gives two full blocks.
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
    // Only positive gains are passed here, since 0 would give minus infinity; for example, 0.5
    // gives about -6.02 dB.
    return 20.0 * std::log10(gain);
}
} // namespace

TEST(SPPMLevelMeterProcessor, SilenceReadsTheLowestDouble)
{
    MeterFixture f(48000.0);
    // Silence keeps the meter at rest, and a single 1e-3 sample on the right channel alone is
    // enough to end it.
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
        // Blocks of 500 do not divide either window length (13230 or 14400 samples), so the
        // readings cannot depend on block edges lining up.
        f.run(buffer, 0, frames, 500);
        EXPECT_EQ(buffer.data, input);

        // RMS of a sine is amplitude / sqrt(2); the scale adds 3 dB.
        EXPECT_NEAR(f.rms.getValue(0), toDb(1.0 / std::sqrt(2.0)) + 3.0, 1e-9);
        // 1/sqrt(2) is -3.0103 dB, and the +3 dB scale brings a full-scale sine to about -0.0103.
        EXPECT_NEAR(f.rms.getValue(0), -0.0103, 1e-4);
        EXPECT_NEAR(f.rms.getValue(1), toDb(0.5 / std::sqrt(2.0)) + 3.0, 1e-9);

        // Sample peaks fall just short of the amplitude, and the peak sags between maxima.
        EXPECT_LE(f.hold.getValue(0), 0.0);
        // The hold keeps the highest sample, so it sits within 0.01 dB of 0 dB; the peak has
        // fallen since the last maximum and gets 0.05 dB.
        EXPECT_GT(f.hold.getValue(0), -0.01);
        EXPECT_GT(f.peak.getValue(0), -0.05);
        EXPECT_LE(f.peak.getValue(1), toDb(0.5));
        EXPECT_GT(f.peak.getValue(1), toDb(0.5) - 0.05);
    }
}

TEST(SPPMLevelMeterProcessor, RmsCoversExactlyTheLastThreeTenthsOfASecond)
{
    MeterFixture f(44100.0);
    // 0.3 s at 44.1 kHz is 13230 samples, and the sine lasts 0.5 s, well over one window.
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
    // Half the window still holds the sine, so the mean square halves: 10 log10(0.5) is about
    // -3.01 dB.
    EXPECT_NEAR(f.rms.getValue(0), full + 10.0 * std::log10(0.5), 1e-9);

    // This stops one sample short of a full window of zeros, so the sine's last sample is still
    // counted; one more sample drops it and the reading must be exactly lowest, with no leftover
    // sum.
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
    // The peak falls 60 dB per 3.5 s, about 0.000357 dB per sample at 48 kHz. The left burst at
    // index 3 has fallen 6 steps by index 9 from its clamped 18 dB, and the right burst at 5 has
    // fallen 4 steps, while hold keeps the value it caught.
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
    // 24100 - 100 is 24000 samples, 0.5 s at 48 kHz, and 0.1 is -20 dB.
    const int rightBurst = 24100; // half a second later, 20 dB lower
    const int frames = static_cast<int>(25.0 * rate);
    StereoBuffer buffer(frames);
    buffer[0][leftBurst] = 1.0;
    buffer[1][rightBurst] = -0.1;

    // Two samples' worth of the fastest fall (30 dB/s hold) covers where within a sample the
    // hold time runs out.
    const double tolerance = 2.0 * 30.0 / rate;
    const int block = 480;
    // Checks after every 10 ms block, at the block's last sample, over the first 12 s.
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
            // The peak falls about 17.14 dB/s from the burst; the hold stays for 2 s and then
            // falls 30 dB/s.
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
    // A level that stops within one step below -300 dB shows that it stopped on the first step
    // past it.
    EXPECT_GT(peakStop, -300.0 - 60.0 / 3.5 / rate);
    EXPECT_LT(holdStop, -300.0);
    EXPECT_GT(holdStop, -300.0 - 30.0 / rate);
    // The last second of silence must leave both stopped values unchanged.
    f.run(buffer, frames - static_cast<int>(rate), frames);
    EXPECT_EQ(f.peak.getValue(0), peakStop);
    EXPECT_EQ(f.hold.getValue(1), holdStop);
}

TEST(SPPMLevelMeterProcessor, LinksNeedAValuePerChannelAndStopWhenRemoved)
{
    SPPMLevelMeterProcessor meter(2);
    ValueLink<double> mono(1);
    // A one-channel link on a two-channel meter fails the per-channel check.
    EXPECT_THROW(meter.addPeakLink(&mono), plexon::AssertionFailureException);

    ValueLink<double> link(2);
    meter.addRmsLink(&link);
    meter.removeRmsLink(&link);
    meter.setSampleRate(48000.0);
    StereoBuffer buffer(64);
    double* pointers[2] = {buffer[0].data(), buffer[1].data()};
    meter.process(pointers, 64);
    // Silence would have written lowest to a live RMS link, so an untouched 0.0 shows the removed
    // link was not written.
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

namespace
{
// Peak and held peak of one channel, stepped sample by sample with the level of every sample
// taken in dB, as the meter's documented behaviour reads.
struct ReferencePeakMeter
{
    // Step sizes per sample and the sample period; the starting levels are lowest, as in silence.
    double peakStepDb, holdStepDb, dt;
    double peakDb = lowest, heldDb = lowest, timer = 0.0;

    void tick(double x)
    {
        // The check comes before the subtraction, so the last step takes the level just below -300
        // dB and then stops, as the earlier test expects.
        if (peakDb >= -300.0)
            peakDb -= peakStepDb;
        if (heldDb >= -300.0)
        {
            // The hold timer runs only while the held level is still at or above -300 dB, and the
            // level falls only once 2 s have passed since it was last raised.
            timer += dt;
            if (timer >= 2.0)
                heldDb -= holdStepDb;
        }
        // A zero sample reads lowest, so it never raises the peak.
        const double levelDb = x != 0.0 ? 20.0 * std::log10(std::fabs(x)) : lowest;
        if (levelDb > peakDb)
        {
            // A new peak is clamped to 18 dB. Only a peak above the held level raises the hold and
            // restarts its timer.
            peakDb = std::min(levelDb, 18.0);
            if (peakDb > heldDb)
            {
                heldDb = peakDb;
                timer = 0.0;
            }
        }
    }
};
} // namespace

TEST(SPPMLevelMeterProcessor, PeaksMatchAPerSampleDbReferenceBitForBit)
{
    // Left: a swelling and fading sine that crosses the +18 dB ceiling, then silence; right: noise
    // in bursts of changing level with silent gaps. Random block sizes, the risky ones first.
    const double rate = 44100.0;
    const int frames = static_cast<int>(5.0 * rate);
    StereoBuffer buffer(frames);
    // The fixed seed makes both the noise and the random block sizes repeatable.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int n = 0; n < frames; ++n)
    {
        const double t = n / rate;
        // The envelope reaches 12 at t = 1.5 s, about 21.6 dB, so the ceiling is crossed.
        const double envelope = t < 3.0 ? 12.0 * std::sin(std::numbers::pi * t / 3.0) : 0.0;
        buffer[0][static_cast<size_t>(n)] = envelope * std::sin(2.0 * std::numbers::pi * 220.0 * t);
        const int burst = static_cast<int>(t * 4.0);
        // The burst index changes every 0.25 s: every third burst is silent, and the gain halves
        // per burst up to 0.5^6 before it repeats.
        buffer[1][static_cast<size_t>(n)] = burst % 3 == 2 ? 0.0 : noise(random) * std::pow(0.5, burst % 7);
    }

    MeterFixture f(rate);
    ReferencePeakMeter reference[2];
    for (auto& r : reference)
        r = {60.0 * (1.0 / rate) / 3.5, 60.0 * (1.0 / rate) / 2.0, 1.0 / rate};
    // The first five block lengths are fixed; after that the same generator, already advanced by
    // the noise, picks lengths from 1 to 1024.
    const int riskySizes[] = {1, 1023, 1024, 2, 1};
    int start = 0;
    for (int block = 0; start < frames; ++block)
    {
        int length = block < 5 ? riskySizes[block] : std::uniform_int_distribution<int>(1, 1024)(random);
        length = std::min(length, frames - start);
        f.run(buffer, start, start + length, length);
        for (int c = 0; c < 2; ++c)
        {
            for (int n = start; n < start + length; ++n)
                reference[c].tick(buffer[c][static_cast<size_t>(n)]);
            // Exact equality means the meter must take each sample's level in dB and step its
            // falls in the same order as the reference.
            ASSERT_EQ(f.peak.getValue(c), reference[c].peakDb) << "channel " << c << ", sample " << start;
            ASSERT_EQ(f.hold.getValue(c), reference[c].heldDb) << "channel " << c << ", sample " << start;
        }
        start += length;
    }
}
