/*
 * Each text passes through four atomic states: post claims idle as writing, copies the text, marks
 * it pending and schedules an update; the handler copies it out, marks it delivered and calls the
 * receiver; rearm turns delivered back to idle.
 */
#include "ErrorMailbox.h"

#include <utility>

ErrorMailbox::ErrorMailbox(Receiver receiverToUse) : receiver(std::move(receiverToUse))
{
}

ErrorMailbox::~ErrorMailbox()
{
    cancelPendingUpdate();
}

void ErrorMailbox::post(const char* prefix, const char* what) noexcept
{
    int expected = idle;
    if (!state.compare_exchange_strong(expected, writing, std::memory_order_acquire))
        return;

    size_t length = 0;
    for (const char* part : {prefix, what})
        for (const char* p = part; p != nullptr && *p != '\0' && length + 1 < text.size(); ++p)
            text[length++] = *p;
    // Length stops at size minus one, so at most 1023 bytes plus this terminator.
    text[length] = '\0';

    state.store(pending, std::memory_order_release);
    triggerAsyncUpdate();
}

void ErrorMailbox::rearm() noexcept
{
    int expected = delivered;
    state.compare_exchange_strong(expected, idle);
}

void ErrorMailbox::handleAsyncUpdate()
{
    if (state.load(std::memory_order_acquire) != pending)
        return;
    const auto message = juce::String::fromUTF8(text.data());
    state.store(delivered, std::memory_order_release);
    receiver(message);
}
