/*
 * Tests the Signalable mix-in, which hands a sender's per-block signal buffers to a connected
 * receiver. Endpoint exposes both roles. sendBlock brackets each block, writes channel 0 only when
 * receivers exist, and leaves the receiver loaded. receiveBlock sums channel 0 and marks the block
 * consumed. The tests cover type names, the checks connect makes and their order, and the
 * load-and-consume handshake between the two.
 */
#include "ErrorText.h"
#include "Signalable.h"
#include "StubProcessor.h"

#include <gtest/gtest.h>

namespace
{
using plexon::Signalable;

// Exposes the per-block duties of both halves, as a processor carrying the mix-in would run them.
class Endpoint : public Signalable
{
public:
    // Takes the accepted type first and the ids last, then passes them on in the base class's
    // order. An id of -1 is the default.
    Endpoint(int acceptedType, int type, int channels, int minChannels = 1, int preparedId = -1, int id = -1)
        : Signalable(acceptedType, minChannels, preparedId, type, channels, id)
    {
    }

    void prepare(int maxFrames) { prepareSignalBuffers(maxFrames); }

    void sendBlock(double value, int numFrames)
    {
        beginSentBlock(numFrames);
        // The writes are skipped without a receiver, but the block is still begun and finished.
        if (hasReceivers())
            for (int j = 0; j < numFrames; ++j)
                storeSignal(0, j, value + j);
        finishSentBlock();
    }

    double receiveBlock(int numFrames)
    {
        double sum = 0.0;
        for (int j = 0; j < numFrames; ++j)
            sum += receivedSignalAt(0, j);
        finishReceivedBlock();
        return sum;
    }
};

TEST(Signalable, TypeNames)
{
    EXPECT_EQ(Signalable::getSignalTypeName(0), "Audio");
    EXPECT_EQ(Signalable::getSignalTypeName(1), "CV (Decibels)");
    EXPECT_EQ(Signalable::getSignalTypeName(2), "CV (Linear)");
    EXPECT_EQ(Signalable::getSignalTypeName(7), "Invalid type: 7");
}

TEST(Signalable, ConnectValidatesInOrderAndChangesNothingOnFailure)
{
    const struct
    {
        const char* description;
        int acceptedType, minChannels, preparedId;
        int senderType, senderChannels, senderId;
        std::string expected;
    } cases[] = {
        {"sender id", 1, 2, 3, 2, 1, 4, "Sender ID (4) differs from the prepared one: 3"},
        {"type", 1, 2, -1, 2, 2, 4,
         "This Processor only accepts CV (Decibels) signals, it cannot be connected to a Sender processor emitting a "
         "signal of type CV (Linear)."},
        {"channels", 1, 2, -1, 1, 1, 4, "The sender has to have a minimum of 2 channels to connect to this instance."},
    };
    // The first case would also fail the type check and the channel check, yet it expects the
    // sender-id text. This shows the order: id first, then type, then channels.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.description);
        Endpoint receiver(c.acceptedType, 1, 2, c.minChannels, c.preparedId);
        Endpoint sender(0, c.senderType, c.senderChannels, 1, -1, c.senderId);
        EXPECT_EQ(errorText([&] { receiver.connect(&sender); }), c.expected);
        // A failed connect leaves both ends unlinked.
        EXPECT_FALSE(receiver.isConnected());
        EXPECT_FALSE(sender.hasReceivers());
    }

    Endpoint receiver(1, 1, 2);
    EXPECT_EQ(errorText([&] { receiver.connect(nullptr); }), "Null sender passed to signal receiver");
    // A prepared id of -1 accepts any sender id, here 42.
    Endpoint anyId(1, 1, 2, 2, -1);
    Endpoint sender(1, 1, 2, 1, -1, 42);
    EXPECT_NO_THROW(anyId.connect(&sender));
}

TEST(Signalable, HandOverDetectsWrongOrderAndShortBuffers)
{
    Endpoint sender(1, 1, 1);
    Endpoint receiver(1, 1, 1);
    sender.prepare(512);
    receiver.connect(&sender);

    // Reading before any block has been sent fails.
    EXPECT_EQ(errorText([&] { receiver.receiveBlock(4); }),
              assertionText("Signaling Error: Sender buffer already consumed or not set up yet.", "senderLoaded"));

    sender.sendBlock(1.0, 4);
    EXPECT_TRUE(receiver.isLoaded());
    // Sending again before the receiver has consumed the block fails.
    EXPECT_EQ(errorText([&] { sender.sendBlock(1.0, 4); }),
              assertionText("Signaling Error: Buffer still filled, refusing to overwrite it.", "!receiver->isLoaded()"));
    // The values are 1 + j for j = 0 to 3, so the sum is 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(receiver.receiveBlock(4), 1.0 + 2.0 + 3.0 + 4.0);
    EXPECT_FALSE(receiver.isLoaded());

    // 513 frames exceed the 512 that were prepared.
    EXPECT_EQ(errorText([&] { sender.sendBlock(0.0, 513); }),
              assertionText("Invalid signaling buffer setup: 512 should be greater than 513",
                            "signalableBuffer[channel].getDataSize() >= bufferSize"));
}

} // namespace
