/*
 * Validates a connection to a SignalSender and reads the sender's per-channel buffers while the
 * loaded mark is set. connect checks, in order, for null, the prepared sender id, the signal type
 * and the channel count, throwing MessageException at the first mismatch, and registers with the
 * sender only after all pass.
 */
#include "SignalReceiver.h"

#include "MessageException.h"
#include "PlexonAssert.h"
#include "SignalSender.h"

namespace plexon
{

SignalReceiver::SignalReceiver(int type, int channels, int senderId)
    : acceptedType(type), minChannels(channels), preparedSenderId(senderId)
{
}

std::string SignalReceiver::getSignalTypeName(int type)
{
    switch (type)
    {
        case SignalTypeAudio: return "Audio";
        case SignalTypeCVDecibels: return "CV (Decibels)";
        case SignalTypeCVLinear: return "CV (Linear)";
        // Unknown values still give readable text for the error messages.
        default: return "Invalid type: " + std::to_string(type);
    }
}

void SignalReceiver::connect(SignalSender* sender)
{
    if (sender == nullptr)
        throw MessageException("Null sender passed to signal receiver");
    // A negative prepared id accepts a sender with any id.
    if (preparedSenderId >= 0 && sender->senderId != preparedSenderId)
        throw MessageException("Sender ID (" + std::to_string(sender->senderId)
                               + ") differs from the prepared one: " + std::to_string(preparedSenderId));
    if (sender->type != acceptedType)
        throw MessageException("This Processor only accepts " + getSignalTypeName(acceptedType)
                               + " signals, it cannot be connected to a Sender processor emitting a signal of type "
                               + getSignalTypeName(sender->type) + ".");
    if (sender->numChannels < minChannels)
        throw MessageException("The sender has to have a minimum of " + std::to_string(minChannels)
                               + " channels to connect to this instance.");

    // Reserving first means the push_back cannot need an allocation, so this receiver never points
    // at a sender that lacks it in its list.
    sender->receivers.reserve(sender->receivers.size() + 1);
    connectedSender = sender;
    sender->receivers.push_back(this);
}

double SignalReceiver::receivedSignalAt(int channel, int frame) const
{
    // Reading does not clear the mark; finishReceivedBlock does, so a block can be read frame by
    // frame before it is released.
    const bool senderLoaded = loaded;
    PLEXON_ASSERT(senderLoaded, "Signaling Error: Sender buffer already consumed or not set up yet.");
    return connectedSender->signalBuffers[static_cast<size_t>(channel)].at(frame);
}

} // namespace plexon
