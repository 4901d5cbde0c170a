// kavokey trace: prints what the library sends on the debug channel, as a
// debugger's output window does, until interrupted.
#include <csignal>
#include <cstdio>
#include <string>

#include "Verbs.h"
#include "platform/DebugChannel.h"

namespace kavokey {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

}  // namespace

int TraceVerb(const Args &args, const Reporter &report) {
    platform::DebugListener listener(args.pid);
    if (!listener.IsOpen()) return report.Problem("cannot listen on the debug channel");
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::string text;
    unsigned long pid = 0;
    while (!g_interrupted) {
        if (!listener.Receive(text, pid, 200)) continue;
        // Traces carry their own line ends, or none; print one line each.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        std::printf("[%lu] %s\n", pid, text.c_str());
        std::fflush(stdout);
    }
    return kExitOk;
}

}  // namespace kavokey
