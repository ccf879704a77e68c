#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>

// Carries an error text from any thread, the audio thread included, to the message thread:
// posting copies the text into a fixed buffer without allocating or waiting, and the message
// thread then hands it to the receiver. Between two rearm() calls at most one text is delivered:
// a failure that repeats with every block is told once, and a text being written or waiting is
// never overwritten. Texts longer than the buffer are cut at its end.
// Threads: post on any thread; rearm, the receiver and destruction on the message thread.
class ErrorMailbox : private juce::AsyncUpdater
{
public:
    using Receiver = std::function<void(const juce::String& message)>;

    explicit ErrorMailbox(Receiver receiver);
    ~ErrorMailbox() override;

    // prefix followed by what, as one text; either may be null.
    void post(const char* prefix, const char* what) noexcept;
    // Lets the next post through once the last text was delivered.
    void rearm() noexcept;

private:
    void handleAsyncUpdate() override;

    enum State : int
    {
        idle,
        writing,
        pending,
        delivered
    };
    Receiver receiver;
    std::atomic<int> state{idle};
    std::array<char, 1024> text{}; // zero-terminated UTF-8, owned by whoever set state
};
