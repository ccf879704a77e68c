#pragma once

#include "SampleVector.h"

#include <vector>

namespace plexon
{

class SignalReceiver;

// The sending half of the signal hand-over: one block of control signal per channel, published to
// every connected receiver. Per block: beginSentBlock, storeSignal for each frame (only when
// hasReceivers), finishSentBlock.
class SignalSender
{
public:
    SignalSender(int type, int numChannels, int senderId = -1);

    int getSignalType() const noexcept { return type; }
    int getSenderId() const noexcept { return senderId; }
    bool hasReceivers() const noexcept { return !receivers.empty(); }

protected:
    // Allocates each channel's buffer for blocks of up to maxFrames (outside the audio thread) and
    // clears every receiver's loaded mark.
    void prepareSignalBuffers(int maxFrames);
    // Checks the buffers can hold numFrames and that every receiver consumed the last block.
    void beginSentBlock(int numFrames);
    void storeSignal(int channel, int frame, double value) { signalBuffers[static_cast<size_t>(channel)].set(frame, value); }
    // Marks the block ready for every receiver.
    void finishSentBlock() noexcept;

private:
    friend class SignalReceiver;

    int type;
    int numChannels;
    int senderId;
    std::vector<SignalReceiver*> receivers;
    std::vector<SampleVector> signalBuffers;
};

} // namespace plexon
