// The calling process's id without a system call: read once, and read again
// in a forked child, whose id differs from its parent's.
#pragma once

#include <sys/types.h>

namespace platform {
namespace posix {

pid_t CurrentProcessId();

}  // namespace posix
}  // namespace platform
