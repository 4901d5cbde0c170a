// The named lock as a lock file in the user's private runtime directory.
// flock() belongs to the open file description, so the kernel drops it when
// its holder dies, however it dies. Threads of one process share the
// descriptor, so an in-process recursive mutex orders them and counts the
// owning thread's nested locks.
#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>

#include "platform/posix/UserDir.h"

namespace platform {

struct NamedMutex::Impl {
    std::string path;
    int fd = -1;
    pid_t owner = 0;  // process that opened fd
    int depth = 0;    // nested locks of the owning thread
    // Replaced, never freed, in a forked child: the parent's may have been
    // held at the fork by a thread the child does not have.
    std::recursive_mutex *threads = new std::recursive_mutex;

    ~Impl() { delete threads; }

    bool Open() {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        owner = getpid();
        return fd >= 0;
    }
};

namespace {

// Keeps the name usable as one file name component.
std::string FileNameFor(const char *name) {
    std::string out;
    for (const char *p = name; *p != '\0'; ++p) {
        char c = *p;
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '{' || c == '}' || c == '.';
        out += plain ? c : '_';
    }
    if (out.empty() || out[0] == '.') out.insert(0, "m");
    return out + ".lock";
}

}  // namespace

NamedMutex *NamedMutex::Create(const char *name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    Impl *impl = nullptr;
    try {
        std::string dir = posix::UserRuntimeDir();
        if (dir.empty()) return nullptr;
        impl = new Impl;
        impl->path = dir + "/" + FileNameFor(name);
    } catch (const std::bad_alloc &) {
        delete impl;
        return nullptr;
    }
    if (!impl->Open()) {
        delete impl;
        return nullptr;
    }
    NamedMutex *mutex = new (std::nothrow) NamedMutex;
    if (mutex == nullptr) {
        close(impl->fd);
        delete impl;
        return nullptr;
    }
    mutex->m_impl = impl;
    return mutex;
}

NamedMutex::~NamedMutex() {
    if (m_impl == nullptr) return;
    // A lock still held is given up first, every nested hold of it (only
    // its holder can be destroying it).
    while (m_impl->depth > 0 && m_impl->owner == getpid()) Unlock();
    // Closing the descriptor also drops a lock still held.
    if (m_impl->fd >= 0) close(m_impl->fd);
    delete m_impl;
}

void NamedMutex::Lock() {
    // A forked child shares its parent's open file description and with it
    // the parent's lock; it starts afresh, with a description of its own.
    // (Its first Lock comes before it starts threads of its own.)
    if (m_impl->owner != getpid()) {
        if (m_impl->fd >= 0) close(m_impl->fd);
        m_impl->threads = new std::recursive_mutex;
        m_impl->depth = 0;
        m_impl->Open();
    }
    m_impl->threads->lock();
    if (m_impl->depth++ > 0) return;
    if (m_impl->fd < 0) return;  // no lock file: run without the lock
    while (flock(m_impl->fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void NamedMutex::Unlock() {
    // Nothing to release: not locked, or locked by the parent of this
    // forked process.
    if (m_impl->depth == 0 || m_impl->owner != getpid()) return;
    if (--m_impl->depth == 0 && m_impl->fd >= 0) {
        flock(m_impl->fd, LOCK_UN);
    }
    m_impl->threads->unlock();
}

}  // namespace platform
