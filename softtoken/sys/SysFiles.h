// System services of the store and its control command: directories,
// file tests, an exclusive file lock and secret terminal input.
// The only place in the soft token that differs between Linux and Windows.
#pragma once

#include <string>

namespace kst::sys {

// Creates dir and its missing parents, readable and writable by the user
// only. True when the directory exists afterwards.
bool MakePrivateDir(const std::string &dir);
bool FileExists(const std::string &path);
// Creates an empty file only the user may read and write, unless it exists.
bool MakePrivateFile(const std::string &path);
std::string JoinPath(const std::string &dir, const std::string &name);
// The per-user data directory the store lives in when no directory is set.
std::string UserDataDir();
// Reads one line of secret input: from the terminal without echo after
// showing prompt, or from standard input when that is not a terminal.
bool ReadSecretLine(const char *prompt, std::string &out);
bool InputIsTerminal();
// Value of an environment variable, empty when unset.
std::string EnvValue(const char *name);

// An exclusive lock on a file of its own, between processes and between
// the locks of one process alike; the system releases it when its holder
// dies. A blocked Lock returns as soon as the holder lets go. Held by one
// thread at a time.
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { Close(); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Opens path, making it (readable and writable by the user only) when
    // it is missing.
    bool Open(const std::string &path);
    void Close();
    bool IsOpen() const;
    // Waits for the lock. False when it cannot be had at all.
    bool Lock();
    // Takes the lock only when nobody holds it.
    bool TryLock();
    void Unlock();

private:
#if defined(_WIN32)
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

}  // namespace kst::sys
