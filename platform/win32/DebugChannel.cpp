// Debug output through OutputDebugStringA; the listener reads it the way a
// debugger's output window does, through the DBWIN_BUFFER shared section:
// it signals DBWIN_BUFFER_READY, a sender fills the section (its process
// id, then the text) and signals DBWIN_DATA_READY.
#include "platform/DebugChannel.h"

#include <windows.h>

#include <cstring>
#include <new>

namespace platform {

void DebugOutput(const char *text) {
    if (text != nullptr) OutputDebugStringA(text);
}

namespace {
constexpr DWORD kBufferSize = 4096;
}

struct DebugListener::Impl {
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE section = nullptr;
    const char *view = nullptr;
    unsigned long onlyPid = 0;
};

DebugListener::DebugListener() : DebugListener(0) {}

DebugListener::DebugListener(unsigned long onlyPid) : m_impl(new (std::nothrow) Impl) {
    if (m_impl == nullptr) return;
    m_impl->onlyPid = onlyPid;
    m_impl->bufferReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    m_impl->dataReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    m_impl->section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         kBufferSize, "DBWIN_BUFFER");
    if (m_impl->section != nullptr) {
        m_impl->view =
            static_cast<const char *>(MapViewOfFile(m_impl->section, FILE_MAP_READ, 0, 0, 0));
    }
    if (IsOpen()) SetEvent(m_impl->bufferReady);
}

DebugListener::~DebugListener() {
    if (m_impl == nullptr) return;
    if (m_impl->view != nullptr) UnmapViewOfFile(m_impl->view);
    if (m_impl->section != nullptr) CloseHandle(m_impl->section);
    if (m_impl->dataReady != nullptr) CloseHandle(m_impl->dataReady);
    if (m_impl->bufferReady != nullptr) CloseHandle(m_impl->bufferReady);
    delete m_impl;
}

bool DebugListener::IsOpen() const {
    return m_impl != nullptr && m_impl->bufferReady != nullptr && m_impl->dataReady != nullptr &&
           m_impl->view != nullptr;
}

bool DebugListener::Receive(std::string &text, int timeoutMs) {
    unsigned long pid = 0;
    return Receive(text, pid, timeoutMs);
}

bool DebugListener::Receive(std::string &text, unsigned long &senderPid, int timeoutMs) {
    if (!IsOpen()) return false;
    DWORD start = GetTickCount();
    for (;;) {
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            DWORD spent = GetTickCount() - start;
            wait = spent >= static_cast<DWORD>(timeoutMs) ? 0 : timeoutMs - spent;
        }
        if (WaitForSingleObject(m_impl->dataReady, wait) != WAIT_OBJECT_0) return false;
        DWORD pid;
        std::memcpy(&pid, m_impl->view, sizeof pid);
        const char *message = m_impl->view + sizeof pid;
        size_t len = strnlen(message, kBufferSize - sizeof pid);
        bool wanted = m_impl->onlyPid == 0 || m_impl->onlyPid == pid;
        if (wanted) {
            senderPid = pid;
            text.assign(message, len);
        }
        SetEvent(m_impl->bufferReady);
        if (wanted) return true;
    }
}

}  // namespace platform
