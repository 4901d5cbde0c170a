// The debug channel as datagrams to every listener of the user. Each
// listener binds a socket in the private "trace" directory; a sender keeps
// a connected socket per listener and looks at the directory again only
// when its modification time changes, so a trace with nobody listening
// costs one stat() call. Each datagram starts with the sender's pid. A
// listener may ask for the traces of one process only (its socket name
// says which), so that listeners of other processes' traces do not fill
// its queue.
#include "platform/DebugChannel.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/UserDir.h"

namespace platform {

namespace {

constexpr size_t kMaxText = 8192;
constexpr const char *kListenerPrefix = "listener-";
// How long a sender waits for a listener whose queue is full before the
// text is dropped for that listener.
constexpr int kFullQueueWaitMs = 100;
// Age after which a directory time is known to cover every change.
constexpr long long kSettledMs = 100;

bool FillAddress(const std::string &path, sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

struct Peer {
    std::string path;
    int fd;
    unsigned long wantPid;  // 0: every process
    bool stalled;           // its queue stayed full: no more waiting for it
};

// "listener-<wanted pid>-<listener pid>-<serial>"; 0 wants every process.
unsigned long WantedPid(const char *name) {
    return std::strtoul(name + std::strlen(kListenerPrefix), nullptr, 10);
}

// Sender state: never destroyed, so that traces written while the process
// shuts down (static destructors) still have it.
struct Sender {
    std::mutex lock;
    std::string dir;
    bool dirKnown = false;
    timespec seen{};  // directory mtime at the last scan
    std::vector<Peer> peers;

    void Rescan() {
        for (auto &p : peers) close(p.fd);
        peers.clear();
        DIR *d = opendir(dir.c_str());
        if (d == nullptr) return;
        while (dirent *e = readdir(d)) {
            if (std::strncmp(e->d_name, kListenerPrefix, std::strlen(kListenerPrefix)) != 0) {
                continue;
            }
            std::string path = dir + "/" + e->d_name;
            sockaddr_un addr;
            if (!FillAddress(path, addr)) continue;
            int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;
            if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
                // Nobody bound to it any more: a listener that died.
                if (errno == ECONNREFUSED) unlink(path.c_str());
                close(fd);
                continue;
            }
            peers.push_back(Peer{path, fd, WantedPid(e->d_name), false});
        }
        closedir(d);
    }

    void Send(const char *text) {
        std::lock_guard<std::mutex> guard(lock);
        if (!dirKnown) {
            dir = posix::UserRuntimeSubdir("trace");
            dirKnown = true;
        }
        if (dir.empty()) return;
        struct stat st;
        if (stat(dir.c_str(), &st) != 0) return;
        if (st.st_mtim.tv_sec != seen.tv_sec || st.st_mtim.tv_nsec != seen.tv_nsec) {
            Rescan();
            // File times advance in coarse ticks: a listener arriving in the
            // tick of this scan would leave the time unchanged. Trust the
            // time only once it is safely in the past.
            timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            long long ageMs = (now.tv_sec - st.st_mtim.tv_sec) * 1000LL +
                              (now.tv_nsec - st.st_mtim.tv_nsec) / 1000000LL;
            seen = ageMs > kSettledMs ? st.st_mtim : timespec{};
        }
        if (peers.empty()) return;

        size_t len = std::strlen(text);
        if (len > kMaxText) len = kMaxText;
        std::vector<char> msg(sizeof(uint32_t) + len);
        uint32_t pid = static_cast<uint32_t>(getpid());
        std::memcpy(msg.data(), &pid, sizeof pid);
        std::memcpy(msg.data() + sizeof pid, text, len);
        for (auto &p : peers) {
            if (p.wantPid == 0 || p.wantPid == pid) SendTo(p, msg);
        }
    }

    // A listener that falls behind gets a short wait; one that stays
    // behind (stopped, or stuck) loses texts instead of slowing the sender.
    static void SendTo(Peer &p, const std::vector<char> &msg) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (send(p.fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
                p.stalled = false;
                return;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) return;  // listener gone
            if (p.stalled) return;
            pollfd pfd{p.fd, POLLOUT, 0};
            if (poll(&pfd, 1, kFullQueueWaitMs) <= 0) {
                p.stalled = true;
                return;
            }
        }
    }
};

Sender &TheSender() {
    static Sender *sender = new Sender;
    return *sender;
}

std::atomic<unsigned> g_listenerSerial{0};

}  // namespace

void DebugOutput(const char *text) {
    if (text == nullptr) return;
    int saved = errno;
    try {
        TheSender().Send(text);
    } catch (...) {
        // Tracing never fails an operation.
    }
    errno = saved;
}

struct DebugListener::Impl {
    int fd = -1;
    std::string path;
};

DebugListener::DebugListener() : DebugListener(0) {}

DebugListener::DebugListener(unsigned long onlyPid) : m_impl(new (std::nothrow) Impl) {
    if (m_impl == nullptr) return;
    std::string dir = posix::UserRuntimeSubdir("trace");
    if (dir.empty()) return;
    std::string path = dir + "/" + kListenerPrefix + std::to_string(onlyPid) + "-" +
                       std::to_string(getpid()) + "-" + std::to_string(g_listenerSerial++);
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return;
    }
    m_impl->fd = fd;
    m_impl->path = path;
}

DebugListener::~DebugListener() {
    if (m_impl == nullptr) return;
    if (m_impl->fd >= 0) {
        close(m_impl->fd);
        unlink(m_impl->path.c_str());
    }
    delete m_impl;
}

bool DebugListener::IsOpen() const { return m_impl != nullptr && m_impl->fd >= 0; }

bool DebugListener::Receive(std::string &text, int timeoutMs) {
    unsigned long pid = 0;
    return Receive(text, pid, timeoutMs);
}

bool DebugListener::Receive(std::string &text, unsigned long &senderPid, int timeoutMs) {
    if (!IsOpen()) return false;
    pollfd pfd{m_impl->fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    std::vector<char> buf(sizeof(uint32_t) + kMaxText + 1);
    ssize_t n = recv(m_impl->fd, buf.data(), buf.size(), 0);
    if (n < static_cast<ssize_t>(sizeof(uint32_t))) return false;
    uint32_t pid;
    std::memcpy(&pid, buf.data(), sizeof pid);
    senderPid = pid;
    text.assign(buf.data() + sizeof pid, static_cast<size_t>(n) - sizeof pid);
    return true;
}

}  // namespace platform
