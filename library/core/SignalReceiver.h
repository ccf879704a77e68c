#pragma once

#include <string>

namespace plexon
{

class SignalSender;

// Kinds of per-sample control signal exchanged between processors.
enum SignalType : int
{
    SignalTypeAudio = 0,
    SignalTypeCVDecibels = 1,
    SignalTypeCVLinear = 2
};

// The receiving half of the signal hand-over: connected once to a sender, it uses the sender's
// per-block signal instead of computing its own. The loaded mark, set by the sender after each
// block and cleared here once consumed, detects a receiver running before its sender or twice.
class SignalReceiver
{
public:
    SignalReceiver(int acceptedType, int minChannels, int preparedSenderId = -1);
    virtual ~SignalReceiver() = default;

    // Validates and connects; throws MessageException and changes nothing on mismatch.
    // sender must outlive this receiver.
    virtual void connect(SignalSender* sender);

    bool isLoaded() const noexcept { return loaded; }
    bool isConnected() const noexcept { return connectedSender != nullptr; }

    static std::string getSignalTypeName(int type);

protected:
    // The sender's value for frame j of channel c; requires a loaded block.
    double receivedSignalAt(int channel, int frame) const;
    // Marks the current block consumed.
    void finishReceivedBlock() noexcept { loaded = false; }

private:
    friend class SignalSender;

    int acceptedType;
    int minChannels;
    int preparedSenderId;
    bool loaded = false;
    SignalSender* connectedSender = nullptr;
};

} // namespace plexon
