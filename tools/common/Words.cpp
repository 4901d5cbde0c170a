#include "tools/common/Words.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kavotools {

bool IsAbsolutePath(const std::string &path) {
#ifdef _WIN32
    return (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (path.size() > 1 && (path[0] == '\\' || path[0] == '/') &&
            (path[1] == '\\' || path[1] == '/'));
#else
    return !path.empty() && path[0] == '/';
#endif
}

namespace {

bool Writable(const std::string &dir) {
#ifdef _WIN32
    return _access(dir.c_str(), 2) == 0;
#else
    return access(dir.c_str(), W_OK | X_OK) == 0;
#endif
}

}  // namespace

std::string LabelText(const std::string &padded) {
    std::string text = padded;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string StoreDirSetting() {
    const char *value = std::getenv("KAVO_SOFTTOKEN_DIR");
    return value != nullptr ? value : "";
}

std::string StoreDirProblem(const std::string &dir, const char *name, PathRule rule) {
    const std::string quoted = std::string(name) + " '" + dir + "'";
    if (rule == PathRule::Absolute && !IsAbsolutePath(dir))
        return quoted +
               " is a relative path, which the soft token module refuses (it would depend on "
               "each program's working directory); give an absolute one";
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        return errno == ENOENT ? quoted + " does not exist (kavotoken create makes a store there)"
                               : quoted + " cannot be used: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return quoted + " is no directory";
    if (!Writable(dir)) return quoted + " is not writable for this user";
    return "";
}

}  // namespace kavotools
