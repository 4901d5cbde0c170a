// Debug output through OutputDebugStringA; the listener reads it the way a
// debugger's output window does, through the DBWIN_BUFFER shared section:
// it signals DBWIN_BUFFER_READY, a sender fills the section (its process
// id, then the text) and signals DBWIN_DATA_READY.
//
// With nobody listening OutputDebugStringA still raises an exception and
// opens the DBWIN objects, every time. A sender therefore asks first, at no
// cost of a system call: whether a debugger is attached to it, and whether
// a listener of ours counts itself on a small shared section. A debugger's
// output window of another program (which does not count itself there) is
// looked for by its DBWIN_BUFFER_READY event at most once a second, so it
// gets the traces from at most a second after it starts.
#include "platform/DebugChannel.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <new>

namespace platform {

namespace {

constexpr DWORD kBufferSize = 4096;
constexpr const char *kListenerCount = "kavokey-trace-listeners";
constexpr DWORD kProbeIntervalMs = 1000;

// The count of our listeners, in a section every sender and listener maps
// (created zero-filled by whoever comes first).
class ListenerCount {
public:
    ListenerCount() {
        m_section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(LONG), kListenerCount);
        if (m_section != nullptr) {
            m_count = static_cast<LONG volatile *>(
                MapViewOfFile(m_section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
        }
    }
    ~ListenerCount() {
        if (m_count != nullptr) UnmapViewOfFile(const_cast<LONG *>(m_count));
        if (m_section != nullptr) CloseHandle(m_section);
    }
    ListenerCount(const ListenerCount &) = delete;
    ListenerCount &operator=(const ListenerCount &) = delete;

    bool IsOpen() const { return m_count != nullptr; }
    LONG Read() const { return m_count != nullptr ? InterlockedCompareExchange(m_count, 0, 0) : 0; }
    void Add(LONG n) {
        if (m_count != nullptr) InterlockedExchangeAdd(m_count, n);
    }

private:
    HANDLE m_section = nullptr;
    LONG volatile *m_count = nullptr;
};

// Sender state: never destroyed, so that traces written while the process
// shuts down still have it.
struct Sender {
    ListenerCount ours;
    std::atomic<DWORD> lastProbe{0};
    std::atomic<bool> probed{false};
    std::atomic<bool> foreign{false};  // a DBWIN reader was there at the last look

    bool AnybodyListens() {
        if (IsDebuggerPresent() || !ours.IsOpen() || ours.Read() > 0) return true;
        DWORD now = GetTickCount();
        if (!probed.load(std::memory_order_relaxed) ||
            now - lastProbe.load(std::memory_order_relaxed) >= kProbeIntervalMs) {
            HANDLE ready = OpenEventA(SYNCHRONIZE, FALSE, "DBWIN_BUFFER_READY");
            if (ready != nullptr) CloseHandle(ready);
            foreign.store(ready != nullptr, std::memory_order_relaxed);
            lastProbe.store(now, std::memory_order_relaxed);
            probed.store(true, std::memory_order_relaxed);
        }
        return foreign.load(std::memory_order_relaxed);
    }
};

// Null when it could not be made: then every trace is sent.
Sender *TheSender() {
    static Sender *sender = new (std::nothrow) Sender;
    return sender;
}

}  // namespace

void DebugOutput(const char *text) {
    if (text == nullptr) return;
    Sender *sender = TheSender();
    if (sender != nullptr && !sender->AnybodyListens()) return;
    OutputDebugStringA(text);
}

struct DebugListener::Impl {
    HANDLE bufferReady = nullptr;
    HANDLE dataReady = nullptr;
    HANDLE section = nullptr;
    const char *view = nullptr;
    unsigned long onlyPid = 0;
    ListenerCount *count = nullptr;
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
    if (!IsOpen()) return;
    // Counted before the first text is asked for: senders send from now on.
    m_impl->count = new (std::nothrow) ListenerCount;
    if (m_impl->count != nullptr) m_impl->count->Add(1);
    SetEvent(m_impl->bufferReady);
}

DebugListener::~DebugListener() {
    if (m_impl == nullptr) return;
    if (m_impl->count != nullptr) {
        m_impl->count->Add(-1);
        delete m_impl->count;
    }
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
