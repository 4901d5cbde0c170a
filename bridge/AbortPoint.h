// Points where a test build of the bridge (KAVOBRIDGE_ABORT_POINTS) kills
// its own process, as a power cut or a kill -9 would, when the environment
// variable KAVOBRIDGE_ABORT_AT names the point. The tests use them to show
// that a rewrite interrupted between any two steps loses nothing. In the
// shipped bridge they are empty.
#pragma once

#if defined(KAVOBRIDGE_ABORT_POINTS) && !defined(_WIN32)
#include <csignal>
#include <cstdlib>
#include <cstring>
#endif

namespace bridge {

inline void AbortPoint(const char *point) {
#if defined(KAVOBRIDGE_ABORT_POINTS) && !defined(_WIN32)
    const char *at = std::getenv("KAVOBRIDGE_ABORT_AT");
    if (at != nullptr && std::strcmp(at, point) == 0) std::raise(SIGKILL);
#else
    (void)point;
#endif
}

}  // namespace bridge
