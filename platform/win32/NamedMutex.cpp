// The named lock as a kernel mutex: shared by name within the logon
// session, recursive for its owning thread, and taken over when its owner
// dies (an abandoned wait is not examined).
#include "platform/NamedMutex.h"

#include <windows.h>

#include <new>

namespace platform {

struct NamedMutex::Impl {
    HANDLE handle;
};

NamedMutex *NamedMutex::Create(const char *name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    HANDLE handle = CreateMutexA(nullptr, FALSE, name);
    if (handle == nullptr) return nullptr;
    Impl *impl = new (std::nothrow) Impl{handle};
    NamedMutex *mutex = impl != nullptr ? new (std::nothrow) NamedMutex : nullptr;
    if (mutex == nullptr) {
        delete impl;
        CloseHandle(handle);
        return nullptr;
    }
    mutex->m_impl = impl;
    return mutex;
}

NamedMutex::~NamedMutex() {
    if (m_impl == nullptr) return;
    // A lock this thread still holds is given up first, every nested hold
    // of it; closing the handle alone would leave it owned until the
    // thread ends. ReleaseMutex fails once this thread no longer owns it.
    while (ReleaseMutex(m_impl->handle)) {
    }
    CloseHandle(m_impl->handle);
    delete m_impl;
}

void NamedMutex::Lock() { WaitForSingleObject(m_impl->handle, INFINITE); }

void NamedMutex::Unlock() { ReleaseMutex(m_impl->handle); }

}  // namespace platform
