// Debug output: OutputDebugStringA on Windows; on Linux a per-user channel
// that costs next to nothing when nobody listens, and its listener.
#pragma once

#include <string>

namespace platform {

// Sends one trace text as it stands.
void DebugOutput(const char *text);

// Receives what DebugOutput sends in any process of the user.
class DebugListener {
public:
    DebugListener();
    // Receives only what the process onlyPid sends (0: every process).
    explicit DebugListener(unsigned long onlyPid);
    ~DebugListener();
    bool IsOpen() const;
    // Waits up to timeoutMs for the next text; false on timeout or error.
    bool Receive(std::string &text, int timeoutMs);
    // The same, also giving the process id of the sender.
    bool Receive(std::string &text, unsigned long &senderPid, int timeoutMs);

    DebugListener(const DebugListener &) = delete;
    DebugListener &operator=(const DebugListener &) = delete;

private:
    struct Impl;
    Impl *m_impl;
};

}  // namespace platform
