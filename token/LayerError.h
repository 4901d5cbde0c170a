// The layer's last error: what GetLastErrorMsg explains, one value for the
// whole process, and the running result of the layer operation in progress.
// A layer operation clears it on entry, stores each step's result in it and
// returns it. The running result is the calling thread's own, so that two
// threads in the library at once each get their own operation's result
// back; every store also goes to the process-wide value, which holds the
// latest result of any thread (with one thread, the two are the same).
#pragma once

#include <atomic>

#include "platform/ThreadLocal.h"

class CLayerError {
public:
    explicit CLayerError(int code) : m_recorded(code) {}
    CLayerError(const CLayerError &) = delete;
    CLayerError &operator=(const CLayerError &) = delete;

    int operator=(int code) {
        s_running = code;
        // Only its own value is read from it: no order with other stores.
        m_recorded.store(code, std::memory_order_relaxed);
        return code;
    }
    // The running result of this thread's operation.
    operator int() const { return s_running; }
    // The latest result of the process.
    int Recorded() const { return m_recorded.load(std::memory_order_relaxed); }

private:
    static KAVO_THREAD_LOCAL int s_running;
    std::atomic<int> m_recorded;
};
