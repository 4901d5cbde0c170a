#include "ui/gtk/Diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/DebugChannel.h"

namespace prompt {

namespace {

// The reader's end, shared with the thread: it may outlive the object when
// a child of the program (a bus launcher) still holds the pipe open.
struct Drain {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

Drain &TheDrain() {
    static Drain *drain = new Drain;  // never destroyed: the thread may still use it at exit
    return *drain;
}

void ReadLines(int fd) {
    std::string pending;
    char buf[1024];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            if (nl > 0) Trace(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) Trace(pending);
    close(fd);
    Drain &drain = TheDrain();
    std::lock_guard<std::mutex> guard(drain.lock);
    drain.done = true;
    drain.ended.notify_all();
}

}  // namespace

void Trace(const std::string &text) { platform::DebugOutput(("kavokey-prompt: " + text).c_str()); }

StderrToTraces::StderrToTraces() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // Standard error itself is inherited by what the program starts, as
    // any program's is; the pipe's other copies are not.
    if (dup2(fds[1], 2) < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    close(fds[1]);
    m_read = fds[0];
    try {
        std::thread(ReadLines, m_read).detach();
    } catch (...) {
        // No thread: nobody reads, and a full pipe would block the program.
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devnull >= 0) {
            dup2(devnull, 2);
            close(devnull);
        }
        close(m_read);
        m_read = -1;
    }
}

StderrToTraces::~StderrToTraces() {
    if (m_read < 0) return;
    std::fflush(stderr);
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devnull >= 0) {
        dup2(devnull, 2);
        close(devnull);
    }
    Drain &drain = TheDrain();
    std::unique_lock<std::mutex> guard(drain.lock);
    drain.ended.wait_for(guard, std::chrono::milliseconds(300), [&] { return drain.done; });
}

}  // namespace prompt
