/*
 * Tests a mid/side processor whose second constructor argument selects encoding (true) or
 * decoding. Encoding turns left and right into mid (L + R) / 2 and side (L - R) / 2, and decoding
 * gives back L = M + S and R = M - S. Channels past the first two are left alone, mono passes
 * through, and the shared block contract is checked in both directions.
 */
#include "MSProcessor.h"

#include "ProcessorContract.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <random>

using plexon::MSProcessor;

TEST(MSProcessor, EncodesAndDecodesTheUnitLeftSignal)
{
    MSProcessor encoder(2, true);
    MSProcessor decoder(2, false);
    encoder.setSampleRate(48000.0);
    decoder.setSampleRate(48000.0);

    StereoBuffer buffer(1);
    buffer[0][0] = 1.0;
    buffer[1][0] = 0.0;
    encoder.process(buffer.get(), 1);
    // Left 1 and right 0 give (1 + 0) / 2 = 0.5 for mid and (1 - 0) / 2 = 0.5 for side.
    EXPECT_EQ(buffer[0][0], 0.5); // mid
    EXPECT_EQ(buffer[1][0], 0.5); // side

    decoder.process(buffer.get(), 1);
    // 0.5 + 0.5 = 1 and 0.5 - 0.5 = 0 give back the unit left signal exactly.
    EXPECT_EQ(buffer[0][0], 1.0);
    EXPECT_EQ(buffer[1][0], 0.0);
}

TEST(MSProcessor, DecoderUndoesEncoderAndLeavesFurtherChannelsAlone)
{
    for (int channels : {1, 2, 4})
    {
        SCOPED_TRACE(channels);
        MSProcessor encoder(channels, true);
        MSProcessor decoder(channels, false);
        encoder.setSampleRate(44100.0);
        decoder.setSampleRate(44100.0);

        std::mt19937 random(7);
        std::uniform_real_distribution<double> noise(-1.0, 1.0);
        StereoBuffer buffer(500, channels);
        for (auto& channel : buffer.data)
            for (double& x : channel)
                x = noise(random);
        const auto input = buffer.data;

        encoder.process(buffer.get(), 500);
        // The condition skips the mid/side check for mono, which has no second channel.
        for (int n = 0; channels >= 2 && n < 500; ++n)
        {
            ASSERT_DOUBLE_EQ(buffer[0][n], 0.5 * (input[0][n] + input[1][n]));
            ASSERT_DOUBLE_EQ(buffer[1][n], 0.5 * (input[0][n] - input[1][n]));
        }
        for (int c = 2; c < channels; ++c)
            EXPECT_EQ(buffer[c], input[c]) << "encoder touched channel " << c;
        if (channels == 1)
        {
            EXPECT_EQ(buffer[0], input[0]) << "mono must pass unchanged";
        }

        decoder.process(buffer.get(), 500);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < 500; ++n)
                ASSERT_NEAR(buffer[c][n], input[c][n], 1e-15) << "channel " << c << " frame " << n;
    }
}

TEST(MSProcessor, ProcessesAnyBlockWithoutAllocating)
{
    const auto prepare = [](MSProcessor& p) { p.setSampleRate(48000.0); };
    // Run once for the encoder and once for the decoder, both with two channels and the same
    // preparation.
    expectBlockContract<MSProcessor>(prepare, 2, true);
    expectBlockContract<MSProcessor>(prepare, 2, false);
}
