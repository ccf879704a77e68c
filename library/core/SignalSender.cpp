/*
 * Manages one sample buffer per channel for a block of control signal, plus the loaded flag of
 * each connected receiver. prepareSignalBuffers sizes the buffers. beginSentBlock trims them to
 * the block and checks that no receiver still holds the previous block. finishSentBlock marks the
 * new block ready for all receivers.
 */
#include "SignalSender.h"

#include "PlexonAssert.h"
#include "SignalReceiver.h"

namespace plexon
{

SignalSender::SignalSender(int signalType, int channels, int id)
    : type(signalType), numChannels(channels), senderId(id), signalBuffers(static_cast<size_t>(channels > 0 ? channels : 0))
{
}

void SignalSender::prepareSignalBuffers(int maxFrames)
{
    for (auto& buffer : signalBuffers)
        buffer = SampleVector(maxFrames);
    // A fresh start: nothing is pending for any receiver.
    for (auto* receiver : receivers)
        receiver->loaded = false;
}

void SignalSender::beginSentBlock(int bufferSize)
{
    for (size_t channel = 0; channel < signalBuffers.size(); ++channel)
    {
        auto& signalableBuffer = signalBuffers;
        PLEXON_ASSERT(signalableBuffer[channel].getDataSize() >= bufferSize,
                  "Invalid signaling buffer setup: " << signalableBuffer[channel].getDataSize()
                                                     << " should be greater than " << bufferSize);
        signalableBuffer[channel].resize(bufferSize);
    }
    for (const auto* receiver : receivers)
        PLEXON_ASSERT(!receiver->isLoaded(), "Signaling Error: Buffer still filled, refusing to overwrite it.");
}

void SignalSender::finishSentBlock() noexcept
{
    for (auto* receiver : receivers)
        receiver->loaded = true;
}

} // namespace plexon
