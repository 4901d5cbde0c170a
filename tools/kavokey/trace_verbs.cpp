// kavokey trace: prints what the library sends on the debug channel, as a
// debugger's output window does, until interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Verb.h"
#include "platform/DebugChannel.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

int RunTrace(const std::vector<std::string> &args) {
    unsigned long onlyPid = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--pid" && i + 1 < args.size()) {
            char *end = nullptr;
            onlyPid = std::strtoul(args[++i].c_str(), &end, 10);
            if (end == args[i].c_str() || *end != '\0' || onlyPid == 0) {
                std::fprintf(stderr, "kavokey: bad process id '%s'\n", args[i].c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: kavokey trace [--pid N]\n");
            return 2;
        }
    }
    platform::DebugListener listener(onlyPid);
    if (!listener.IsOpen()) {
        std::fprintf(stderr, "kavokey: cannot listen on the debug channel\n");
        return 1;
    }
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
    return 0;
}

}  // namespace

KAVOKEY_VERB("trace", "[--pid N]: print the library's debug traces until interrupted", RunTrace);
