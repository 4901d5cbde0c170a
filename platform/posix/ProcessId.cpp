#include "platform/posix/ProcessId.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace posix {

namespace {

// 0 until first asked for, and again in a forked child.
std::atomic<pid_t> g_pid{0};

void ForgetInChild() { g_pid.store(0, std::memory_order_relaxed); }

// Registered once, when the library is loaded; the handler goes with the
// library when it is unloaded.
[[maybe_unused]] const int g_registered = pthread_atfork(nullptr, nullptr, ForgetInChild);

}  // namespace

pid_t CurrentProcessId() {
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace posix
}  // namespace platform
