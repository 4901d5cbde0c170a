#include "platform/posix/UserDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace posix {

namespace {

// Creates dir (0700) if missing; true when it is a directory of ours that
// nobody else can enter or write.
bool EnsurePrivateDir(const std::string &dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string UserRuntimeDir() {
    std::string dir;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        dir = std::string(runtime) + "/kavokey";
    } else {
        dir = "/tmp/kavokey-" + std::to_string(static_cast<unsigned long>(geteuid()));
    }
    return EnsurePrivateDir(dir) ? dir : std::string();
}

std::string UserRuntimeSubdir(const char *name) {
    std::string base = UserRuntimeDir();
    if (base.empty()) return base;
    std::string dir = base + "/" + name;
    return EnsurePrivateDir(dir) ? dir : std::string();
}

}  // namespace posix
}  // namespace platform
