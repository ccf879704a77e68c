/*
 * Checks a transient designer that applies attack and sustain gains in dB within a gain limit, and
 * lets a connected receiver apply a sender's per-sample gains to its own audio. gainsOnStep feeds
 * a step from silence into the designer in blocks of 1024 frames and reads the applied gain as
 * output over input in dB. The tests cover neutral settings, attack boost and cut, sustain on
 * decays only, a parameter that sets two others, sender-before-receiver order and its failure, the
 * limit on block length, and processing without allocation.
 */
#include "AllocationGuard.h"
#include "ErrorText.h"
#include "TestSignals.h"
#include "TransientDesigner.h"
#include "ValueLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using plexon::TransientDesigner;
using Parameter = TransientDesigner::Parameter;

// Every test here runs at 48 kHz, so the frame counts below are read at that rate, for example
// 96000 frames is 2 s.
constexpr double sampleRate = 48000.0;

// Gain in dB that the designer applied to each sample of a step from silence to `level`.
std::vector<double> gainsOnStep(TransientDesigner& designer, int silentFrames, int loudFrames,
                                double level = 1.0)
{
    std::vector<double> gains;
    const int total = silentFrames + loudFrames;
    for (int start = 0; start < total; start += 1024)
    {
        const int n = std::min(1024, total - start);
        StereoBuffer buffer(n);
        for (int i = 0; i < n; ++i)
        {
            // Both channels get the same step; only samples at or after silentFrames are recorded,
            // because a silent sample would give the log of 0.
            const double x = start + i < silentFrames ? 0.0 : level;
            buffer[0][static_cast<size_t>(i)] = x;
            buffer[1][static_cast<size_t>(i)] = x;
        }
        designer.process(buffer.get(), n);
        // The step is written into the buffer in place, so after processing each sample divided by
        // level is the gain that was applied.
        for (int i = 0; i < n; ++i)
            if (start + i >= silentFrames)
                gains.push_back(20.0 * std::log10(buffer[0][static_cast<size_t>(i)] / level));
    }
    return gains;
}

TEST(TransientDesigner, NeutralSettingsLeaveAudioUntouchedAndReportZero)
{
    TransientDesigner designer(2);
    designer.setSampleRate(sampleRate);
    plexon::ValueLink<double> link(2);
    // Presetting the link to 99 means zero readings after processing can only come from the
    // designer.
    link.setValue(-1, 99.0);
    designer.addValueListener(plexon::ValueListener::forTarget(link));

    StereoBuffer buffer(256);
    buffer[0] = makeSine(440.0, sampleRate, 256);
    buffer[1] = makeSine(90.0, sampleRate, 256, 0.3);
    const auto original = buffer.data;
    designer.process(buffer.get(), 256);
    EXPECT_EQ(buffer.data, original);
    EXPECT_EQ(link.getValue(0), 0.0);
    EXPECT_EQ(link.getValue(1), 0.0);
}

TEST(TransientDesigner, AttackBoostAndCutAreBoundedByTheGainLimitAndFadeOut)
{
    for (double amount : {10.0, -10.0})
    {
        SCOPED_TRACE(amount);
        TransientDesigner designer(2);
        designer.setSampleRate(sampleRate);
        designer.setParameter(Parameter::attackAmount, amount);
        designer.setParameter(Parameter::gainLimit, 6.0);

        // 100 silent frames, then 2 s at full level.
        const auto gains = gainsOnStep(designer, 100, 96000);
        const auto [lowest, highest] = std::minmax_element(gains.begin(), gains.end());
        if (amount > 0)
        {
            // A boost must reach exactly the 6 dB limit and never cut; a negative amount mirrors
            // this with a cut.
            EXPECT_NEAR(*highest, 6.0, 1e-9);
            EXPECT_GE(*lowest, -1e-9);
        }
        else
        {
            EXPECT_NEAR(*lowest, -6.0, 1e-9);
            EXPECT_LE(*highest, 1e-9);
        }
        EXPECT_NEAR(gains.back(), 0.0, 0.01) << "the slow envelope has caught up after 2 s";
    }
}

TEST(TransientDesigner, SustainBoostsDecaysOnlyWhileTheLongEnvelopeLeads)
{
    TransientDesigner designer(1);
    designer.setSampleRate(sampleRate);
    designer.setParameter(Parameter::sustainAmount, 10.0);
    designer.setParameter(Parameter::gainLimit, 12.0);

    // A rise: the short-release envelope is never below the long one, so no sustain gain.
    const auto rising = gainsOnStep(designer, 0, 4800);
    EXPECT_LE(*std::max_element(rising.begin(), rising.end()), 1e-9);

    // A decay after the burst: the long-release envelope holds on longer, so the tail is boosted.
    const int frames = 4800;
    std::vector<double> tail(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        tail[static_cast<size_t>(i)] = std::exp(-i / 480.0);
    auto processed = tail;
    double* channels[] = {processed.data()};
    for (int start = 0; start < frames; start += 960)
    {
        double* block[] = {channels[0] + start};
        designer.process(block, 960);
    }
    // At 50 ms into the tail the gain must exceed 1 dB, a factor of about 1.122.
    EXPECT_GT(processed[2400] / tail[2400], std::pow(10.0, 1.0 / 20.0));
}

TEST(TransientDesigner, SustainAttackParameterDrivesBothSustainEnvelopes)
{
    TransientDesigner designer(2);
    // Setting the sustain attack to 0.2 s reads back 0.4 for the long release and 0.1 for the slow
    // attack.
    designer.setParameter(Parameter::sustainAttackTime, 0.2);
    EXPECT_EQ(designer.getParameter(Parameter::sustainAttackTime), 0.2);
    EXPECT_EQ(designer.getParameter(Parameter::longReleaseTime), 0.4);
    EXPECT_EQ(designer.getParameter(Parameter::slowAttackTime), 0.1);
}

TEST(TransientDesigner, ReceiverAppliesTheSendersGainsAndDetectsWrongOrder)
{
    TransientDesigner sender(2), receiver(2);
    sender.setSampleRate(sampleRate);
    receiver.setSampleRate(sampleRate);
    sender.setParameter(Parameter::attackAmount, 10.0);
    sender.setParameter(Parameter::gainLimit, 6.0);
    receiver.setParameter(Parameter::gainLimit, 6.0);
    // Once connected, the receiver's attack amount is disabled.
    receiver.connect(&sender);
    const auto& attackAmount = receiver.getParameterProperties(Parameter::attackAmount);
    EXPECT_FALSE(attackAmount.isEnabled(attackAmount, &receiver));

    StereoBuffer loud(512), quiet(512);
    std::fill(loud[0].begin() + 10, loud[0].end(), 1.0);
    std::fill(loud[1].begin() + 10, loud[1].end(), 1.0);
    std::fill(quiet[0].begin(), quiet[0].end(), 0.25);
    std::fill(quiet[1].begin(), quiet[1].end(), -0.5);
    // The sender must process a block before the receiver does. The loud input is 1.0 from sample
    // 10 on, so the sender's output there is its gain factor.
    sender.process(loud.get(), 512);
    receiver.process(quiet.get(), 512);
    // The loud input is 1.0 from sample 10 on, so its output there is the sender's gain factor.
    for (int i = 0; i < 512; ++i)
    {
        const size_t k = static_cast<size_t>(i);
        EXPECT_DOUBLE_EQ(quiet[0][k], 0.25 * (i < 10 ? 1.0 : loud[0][k]));
        EXPECT_DOUBLE_EQ(quiet[1][k], -0.5 * (i < 10 ? 1.0 : loud[1][k]));
    }
    EXPECT_GT(loud[0][40], 1.5) << "the sender did boost the attack";

    // Processing the receiver a second time without a new sender block fails the sender-loaded
    // check.
    EXPECT_EQ(errorText([&] { receiver.process(quiet.get(), 512); }),
              assertionText("Signaling Error: Sender buffer already consumed or not set up yet.", "senderLoaded"));
}

TEST(TransientDesigner, RejectsBlocksLongerThanItsSignalBuffers)
{
    TransientDesigner designer(2);
    designer.setSampleRate(sampleRate);
    designer.setParameter(Parameter::attackAmount, 5.0);
    StereoBuffer buffer(2048);
    // A 2048-frame block exceeds the 1024-sample signal buffers and fails the size check.
    EXPECT_EQ(errorText([&] { designer.process(buffer.get(), 2048); }),
              assertionText("Invalid signaling buffer setup: 1024 should be greater than 2048",
                            "signalableBuffer[channel].getDataSize() >= bufferSize"));
}

TEST(TransientDesigner, ProcessAllocatesNothing)
{
    TransientDesigner sender(2), receiver(2);
    sender.setSampleRate(sampleRate);
    receiver.setSampleRate(sampleRate);
    sender.setParameter(Parameter::attackAmount, 10.0);
    sender.setParameter(Parameter::sustainAmount, -5.0);
    sender.setParameter(Parameter::gainLimit, 6.0);
    receiver.connect(&sender);
    StereoBuffer buffer(1024);
    buffer[0] = makeSine(100.0, sampleRate, 1024);
    AllocationGuard guard;
    // Block lengths include 0 and 1. The guard is created after setup, so only the process calls
    // are counted.
    for (int n : {1024, 1, 0, 333})
    {
        sender.process(buffer.get(), n);
        receiver.process(buffer.get(), n);
    }
    EXPECT_EQ(guard.getAllocationCount(), 0);
}

} // namespace
