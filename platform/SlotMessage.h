// "SLOTMESSAGE": the notice that the set of tokens present may have changed
// (a token was inserted or removed, a slot added or taken away). Whoever
// changes the token set sends it; an open token selection dialog refills
// its rows when it arrives. On Windows it is the registered window message
// of that name, broadcast to top-level windows; on Linux a datagram to
// every listener of the user, in the user's private runtime directory.
#pragma once

namespace platform {

// Tells every listener of the user. Never fails the caller.
void SendSlotMessage();

#if defined(_WIN32)
// The registered message's identifier (RegisterWindowMessageA), 0 when it
// could not be registered.
unsigned int SlotMessageId();
#else
// Receives the notices sent while it lives.
class SlotMessageListener {
public:
    SlotMessageListener();
    ~SlotMessageListener();
    // A descriptor that polls readable when a notice arrived; -1 when the
    // listener could not be made.
    int Fd() const { return m_fd; }
    // Takes every waiting notice; true when there was at least one.
    bool Drain();

    SlotMessageListener(const SlotMessageListener &) = delete;
    SlotMessageListener &operator=(const SlotMessageListener &) = delete;

private:
    int m_fd = -1;
    char m_path[108] = {};
};
#endif

}  // namespace platform
