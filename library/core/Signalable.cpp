/*
 * Passes the receiver arguments to SignalReceiver and the sender arguments to SignalSender, and
 * adds nothing else.
 */
#include "Signalable.h"

namespace plexon
{

Signalable::Signalable(int acceptedType, int minChannels, int preparedSenderId, int type, int numChannels, int senderId)
    : SignalReceiver(acceptedType, minChannels, preparedSenderId), SignalSender(type, numChannels, senderId)
{
}

} // namespace plexon
