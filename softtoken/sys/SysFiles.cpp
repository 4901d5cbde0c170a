#include "softtoken/sys/SysFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(_WIN32)
#include <conio.h>
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kst::sys {

namespace {

#if defined(_WIN32)
const char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool MakeOneDir(const std::string &dir) { return _mkdir(dir.c_str()) == 0; }
#else
const char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }
bool MakeOneDir(const std::string &dir) { return mkdir(dir.c_str(), 0700) == 0; }
#endif

bool IsDir(const std::string &path) {
    // stat follows symbolic links, so a link to a directory counts as one.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

}  // namespace

std::string EnvValue(const char *name) {
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool FileExists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool MakePrivateFile(const std::string &path) {
#if defined(_WIN32)
    int fd = _open(path.c_str(), _O_CREAT | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    _close(fd);
#else
    // Without O_EXCL or O_TRUNC an existing file opens with its content and permissions unchanged;
    // 0600 applies only to a new one. O_NOFOLLOW makes the call fail when the last path component
    // is a symbolic link.
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
#endif
    return true;
}

std::string JoinPath(const std::string &dir, const std::string &name) {
    // An empty dir yields the bare name, relative to the current directory.
    if (dir.empty() || IsSeparator(dir.back())) return dir + name;
    return dir + kSeparator + name;
}

bool MakePrivateDir(const std::string &dir) {
    if (dir.empty()) return false;
    if (IsDir(dir)) return true;
    // Finds the parent by stepping back over trailing separators and then over the last name. For
    // "/a/b/" cut goes from 5 to 4 to 3, so the parent is "/a". For "/a" it ends at 1 and for "a"
    // at 0, and the recursion stops there.
    size_t cut = dir.size();
    while (cut > 0 && IsSeparator(dir[cut - 1])) --cut;
    while (cut > 0 && !IsSeparator(dir[cut - 1])) --cut;
    if (cut > 1 && !MakePrivateDir(dir.substr(0, cut - 1))) return false;
    // Creation also fails when another process was quicker, so the second test accepts a directory
    // that exists by now.
    return MakeOneDir(dir) || IsDir(dir);
}

std::string UserDataDir() {
#if defined(_WIN32)
    std::string base = EnvValue("LOCALAPPDATA");
    if (base.empty()) base = EnvValue("APPDATA");
    if (base.empty()) base = ".";
    return JoinPath(base, "kavocsp11");
#else
    std::string xdg = EnvValue("XDG_DATA_HOME");
    // A relative value is passed over, as it would make the location depend on the current
    // directory.
    if (!xdg.empty() && xdg[0] == '/') return JoinPath(xdg, "kavocsp11");
    std::string home = EnvValue("HOME");
    if (home.empty()) home = "/tmp";
    return JoinPath(JoinPath(JoinPath(home, ".local"), "share"), "kavocsp11");
#endif
}

bool InputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

bool ReadSecretLine(const char *prompt, std::string &out) {
    out.clear();
#if defined(_WIN32)
    if (_isatty(_fileno(stdin))) {
        std::fputs(prompt, stderr);
        for (int c = _getch(); c != '\r' && c != '\n'; c = _getch()) {
            if (c == 3 || c == EOF) return false;
            if (c == '\b') {
                if (!out.empty()) out.pop_back();
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
        std::fputs("\n", stderr);
        return true;
    }
#else
    if (isatty(STDIN_FILENO)) {
        std::fputs(prompt, stderr);
        std::fflush(stderr);
        termios old{};
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        bool ok = static_cast<bool>(std::getline(std::cin, out));
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fputs("\n", stderr);
        return ok;
    }
#endif
    if (!std::getline(std::cin, out)) return false;
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

#if defined(_WIN32)

bool FileLock::Open(const std::string &path) {
    Close();
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    m_handle = h;
    return true;
}

void FileLock::Close() {
    if (m_handle != nullptr) CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
}

bool FileLock::IsOpen() const { return m_handle != nullptr; }

namespace {

bool LockFirstByte(void *handle, DWORD flags) {
    if (handle == nullptr) return false;
    OVERLAPPED at{};
    return LockFileEx(static_cast<HANDLE>(handle), LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) !=
           0;
}

}  // namespace

bool FileLock::Lock() { return LockFirstByte(m_handle, 0); }

bool FileLock::TryLock() { return LockFirstByte(m_handle, LOCKFILE_FAIL_IMMEDIATELY); }

void FileLock::Unlock() {
    if (m_handle == nullptr) return;
    OVERLAPPED at{};
    UnlockFileEx(static_cast<HANDLE>(m_handle), 0, 1, 0, &at);
}

#else

bool FileLock::Open(const std::string &path) {
    Close();
    m_fd = open(path.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    return m_fd >= 0;
}

void FileLock::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool FileLock::IsOpen() const { return m_fd >= 0; }

bool FileLock::Lock() {
    if (m_fd < 0) return false;
    int rc;
    while ((rc = flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

bool FileLock::TryLock() { return m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

void FileLock::Unlock() {
    if (m_fd >= 0) flock(m_fd, LOCK_UN);
}

#endif

}  // namespace kst::sys
