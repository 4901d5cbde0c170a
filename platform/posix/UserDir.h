// The per-user directory that holds the slot-list lock files and the debug
// channel's listener sockets: $XDG_RUNTIME_DIR/kavokey, else
// /tmp/kavokey-<uid>. Created 0700; refused unless it is a real directory
// owned by the user and closed to everyone else.
#pragma once

#include <string>

namespace platform {
namespace posix {

// Empty when no safe directory can be had.
std::string UserRuntimeDir();
// A 0700 subdirectory of UserRuntimeDir(); empty on failure.
std::string UserRuntimeSubdir(const char *name);

}  // namespace posix
}  // namespace platform
