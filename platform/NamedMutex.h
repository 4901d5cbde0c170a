// A lock shared by every process of the user's login session under one name:
// unlimited wait, recursive within the owning thread, released by the system
// when its owner dies (an abandoned lock is taken over).
#pragma once

namespace platform {

class NamedMutex {
public:
    // Null when the lock cannot be created.
    static NamedMutex *Create(const char *name);
    ~NamedMutex();
    void Lock();
    void Unlock();

    NamedMutex(const NamedMutex &) = delete;
    NamedMutex &operator=(const NamedMutex &) = delete;

private:
    NamedMutex() = default;
    struct Impl;
    Impl *m_impl = nullptr;
};

}  // namespace platform
