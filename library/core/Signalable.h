#pragma once

#include "SignalReceiver.h"
#include "SignalSender.h"

namespace plexon
{

// Gives a processor both roles of the signal hand-over. A processor carrying it derives from its
// processor base and from Signalable.
class Signalable : public SignalReceiver, public SignalSender
{
public:
    Signalable(int acceptedType, int minChannels, int preparedSenderId, int type, int numChannels, int senderId);
};

} // namespace plexon
