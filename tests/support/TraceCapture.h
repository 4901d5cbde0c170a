// Collects the traces this process sends on the debug channel, as a
// debugger's output window would show them (or, when asked, those of every
// process of the user). A thread drains the channel from construction on;
// Texts() first waits until everything this process sent before the call
// has arrived.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DebugChannel.h"

namespace kavotest {

class TraceCapture {
public:
    struct Trace {
        unsigned long pid;
        unsigned long parent;  // the sender's parent as the trace arrived (0: unknown)
        std::string text;
    };

    // allProcesses: also keep other processes' traces (see All()).
    explicit TraceCapture(bool allProcesses = false);
    ~TraceCapture();
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    bool IsOpen() const { return m_listener.IsOpen(); }
    // Every trace of this process since construction (or Clear), in order.
    std::vector<std::string> Texts();
    void Clear();
    // How often text was traced.
    size_t Count(const std::string &text);
    // Every trace received, with its sender.
    std::vector<Trace> All();

private:
    void Drain();
    // Sends a marker and waits for it: all earlier traces have been read.
    bool Sync();

    platform::DebugListener m_listener;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    const unsigned long m_self;
    std::vector<Trace> m_traces;
    std::vector<std::string> m_markers;
    unsigned m_nextMarker = 0;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace kavotest
