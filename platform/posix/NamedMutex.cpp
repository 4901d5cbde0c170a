// The named lock as a robust, recursive, process-shared pthread mutex in a
// small file of the user's private runtime directory, mapped by every
// process that uses the name. Taking and giving it up costs no system call
// while nobody else holds it. The system hands it over when its holder dies,
// however it dies: the next taker is told (EOWNERDEAD), marks it consistent
// and holds it. Ownership belongs to the thread, so it is recursive for the
// owning thread and a forked child (another thread) waits for its parent.
#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string>

#include "platform/posix/UserDir.h"

namespace platform {

namespace {

// What the file holds. The mark is written once the mutex is set up; it
// says which layout the file has, so that a file of another layout (or a
// new, empty one) is set up afresh.
struct SharedLock {
    uint32_t mark;
    uint32_t size;
    pthread_mutex_t mutex;
};

constexpr uint32_t kMark = 0x4b564d31;  // "KVM1"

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

bool IsSetUp(const SharedLock *shared) {
    return __atomic_load_n(&shared->mark, __ATOMIC_ACQUIRE) == kMark &&
           shared->size == sizeof(SharedLock);
}

bool SetUp(SharedLock *shared) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(&shared->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    if (!ok) return false;
    shared->size = sizeof(SharedLock);
    __atomic_store_n(&shared->mark, kMark, __ATOMIC_RELEASE);
    return true;
}

// Maps the lock file, setting the mutex up if nobody has yet. The setup is
// done under flock(), so that two processes starting at once do not both
// set it up; flock() is used only here, never to take the lock itself.
SharedLock *MapLockFile(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return nullptr;
        }
    }
    SharedLock *shared = nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size >= static_cast<off_t>(sizeof(SharedLock)) ||
         ftruncate(fd, sizeof(SharedLock)) == 0)) {
        void *view = mmap(nullptr, sizeof(SharedLock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view != MAP_FAILED) shared = static_cast<SharedLock *>(view);
    }
    if (shared != nullptr && !IsSetUp(shared) && !SetUp(shared)) {
        munmap(shared, sizeof(SharedLock));
        shared = nullptr;
    }
    flock(fd, LOCK_UN);
    close(fd);  // the mapping stays
    return shared;
}

}  // namespace

struct NamedMutex::Impl {
    SharedLock *shared = nullptr;
    // Holds taken through this object and not yet given up, by any thread
    // of this process.
    std::atomic<long> holds{0};
};

NamedMutex *NamedMutex::Create(const char *name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    SharedLock *shared = nullptr;
    try {
        std::string dir = posix::UserRuntimeDir();
        if (dir.empty()) return nullptr;
        shared = MapLockFile(dir + "/" + FileNameFor(name));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    if (shared == nullptr) return nullptr;
    Impl *impl = new (std::nothrow) Impl;
    NamedMutex *mutex = impl != nullptr ? new (std::nothrow) NamedMutex : nullptr;
    if (mutex == nullptr) {
        delete impl;
        munmap(shared, sizeof(SharedLock));
        return nullptr;
    }
    impl->shared = shared;
    mutex->m_impl = impl;
    return mutex;
}

NamedMutex::~NamedMutex() {
    if (m_impl == nullptr) return;
    // A lock this thread still holds is given up first, every nested hold
    // of it; unlocking fails once this thread no longer owns it.
    while (m_impl->holds.load() > 0 && pthread_mutex_unlock(&m_impl->shared->mutex) == 0) {
        m_impl->holds.fetch_sub(1);
    }
    // Still held by another thread (or, in a forked child, by the parent):
    // the mapping stays, so that the system can still hand the lock over
    // when that holder dies.
    if (m_impl->holds.load() == 0) munmap(m_impl->shared, sizeof(SharedLock));
    delete m_impl;
}

void NamedMutex::Lock() {
    int rc = pthread_mutex_lock(&m_impl->shared->mutex);
    // The previous holder died holding it: its work under the lock is
    // over, and the slot list of each process is its own, so there is
    // nothing to repair.
    if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&m_impl->shared->mutex);
    // Otherwise (the mutex unusable) the caller runs without the lock.
    if (rc == 0) m_impl->holds.fetch_add(1);
}

void NamedMutex::Unlock() {
    // Fails, changing nothing, when this thread does not hold it: not
    // locked, or locked by the parent of this forked process.
    if (pthread_mutex_unlock(&m_impl->shared->mutex) == 0) m_impl->holds.fetch_sub(1);
}

}  // namespace platform
