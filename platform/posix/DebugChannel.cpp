// The debug channel as datagrams to every listener of the user. Each
// listener binds a socket in the private "trace" directory and announces
// itself on a counter that every process maps; a sender keeps a connected
// socket per listener and looks at the directory again only when that
// counter changes, so a trace with nobody listening costs no system call,
// and a listener that starts later gets every trace sent after its start.
// Each datagram starts with the sender's pid. A listener may ask for the
// traces of one process only (its socket name says which), so that
// listeners of other processes' traces do not fill its queue.
#include "platform/DebugChannel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/ProcessId.h"
#include "platform/posix/UserDir.h"

namespace platform {

namespace {

constexpr size_t kMaxText = 8192;
constexpr const char *kListenerPrefix = "listener-";
// How long a sender waits for a listener whose queue is full before the
// text is dropped for that listener.
constexpr int kFullQueueWaitMs = 100;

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

// The listeners' notice board: one counter in a small file of the trace
// directory that every sender and listener maps. A listener adds one to it
// once its socket is bound and again once it is gone, so a sender that
// finds it unchanged since its last look at the directory knows the
// listeners are still the ones it has, without a system call.
class ListenerBoard {
public:
    explicit ListenerBoard(const std::string &dir) {
        std::string path = dir + "/listeners";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        struct stat st;
        // Only ever grown: a process that finds it short makes it long
        // enough, which leaves a counter already there unchanged.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            (st.st_size >= static_cast<off_t>(sizeof(uint32_t)) ||
             ftruncate(fd, sizeof(uint32_t)) == 0)) {
            void *view = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED) m_counter = static_cast<uint32_t *>(view);
        }
        close(fd);
    }
    ~ListenerBoard() {
        if (m_counter != nullptr) munmap(m_counter, sizeof(uint32_t));
    }
    ListenerBoard(const ListenerBoard &) = delete;
    ListenerBoard &operator=(const ListenerBoard &) = delete;

    bool IsOpen() const { return m_counter != nullptr; }
    uint32_t Read() const { return __atomic_load_n(m_counter, __ATOMIC_ACQUIRE); }
    void Announce() {
        if (m_counter != nullptr) __atomic_add_fetch(m_counter, 1, __ATOMIC_SEQ_CST);
    }

private:
    uint32_t *m_counter = nullptr;
};

// Sender state: never destroyed, so that traces written while the process
// shuts down (static destructors) still have it.
struct Sender {
    std::mutex lock;
    bool setUp = false;
    std::string dir;
    ListenerBoard *board = nullptr;  // null: no board, the directory is read for every trace
    bool scanned = false;
    std::vector<Peer> peers;
    // Read without the lock: a trace with nobody listening takes it only
    // when the board has changed since the last scan.
    std::atomic<bool> quiet{false};  // nobody listened to us at the last scan, and no peer is left
    std::atomic<uint32_t> seen{0};   // the board at the last scan

    bool NobodyListens() const {
        return quiet.load(std::memory_order_acquire) && board != nullptr &&
               board->Read() == seen.load(std::memory_order_relaxed);
    }

    void Rescan() {
        for (auto &p : peers) close(p.fd);
        peers.clear();
        DIR *d = opendir(dir.c_str());
        if (d == nullptr) return;
        while (dirent *e = readdir(d)) {
            if (std::strncmp(e->d_name, kListenerPrefix, std::strlen(kListenerPrefix)) != 0) {
                continue;
            }
            // A listener of another process's traces is no listener of ours.
            unsigned long wanted = WantedPid(e->d_name);
            if (wanted != 0 && wanted != static_cast<unsigned long>(posix::CurrentProcessId())) {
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
            peers.push_back(Peer{path, fd, wanted, false});
        }
        closedir(d);
    }

    void Send(const char *text) {
        std::lock_guard<std::mutex> guard(lock);
        if (!setUp) {
            setUp = true;
            dir = posix::UserRuntimeSubdir("trace");
            if (!dir.empty()) {
                board = new ListenerBoard(dir);
                if (!board->IsOpen()) {
                    delete board;
                    board = nullptr;
                }
            }
        }
        if (dir.empty()) return;
        // The board is read before the directory: a listener that arrives
        // during the scan changes it afterwards, and the next trace looks
        // again.
        uint32_t now = board != nullptr ? board->Read() : 0;
        if (!scanned || board == nullptr || now != seen.load(std::memory_order_relaxed)) {
            seen.store(now, std::memory_order_relaxed);
            Rescan();
            scanned = true;
        }
        if (!peers.empty()) {
            size_t len = std::strlen(text);
            if (len > kMaxText) len = kMaxText;
            std::vector<char> msg(sizeof(uint32_t) + len);
            uint32_t pid = static_cast<uint32_t>(posix::CurrentProcessId());
            std::memcpy(msg.data(), &pid, sizeof pid);
            std::memcpy(msg.data() + sizeof pid, text, len);
            for (size_t i = 0; i < peers.size();) {
                Peer &p = peers[i];
                if ((p.wantPid == 0 || p.wantPid == pid) && !SendTo(p, msg)) {
                    // Its listener died without saying so; nobody will
                    // read that socket again.
                    unlink(p.path.c_str());
                    close(p.fd);
                    peers.erase(peers.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                ++i;
            }
        }
        quiet.store(peers.empty(), std::memory_order_release);
    }

    // A listener that falls behind gets a short wait; one that stays
    // behind (stopped, or stuck) loses texts instead of slowing the sender.
    // False when the listener is gone.
    static bool SendTo(Peer &p, const std::vector<char> &msg) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (send(p.fd, msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
                p.stalled = false;
                return true;
            }
            if (errno == ECONNREFUSED) return false;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return true;
            if (p.stalled) return true;
            pollfd pfd{p.fd, POLLOUT, 0};
            if (poll(&pfd, 1, kFullQueueWaitMs) <= 0) {
                p.stalled = true;
                return true;
            }
        }
        return true;
    }
};

// Made by the first trace sent; constant initialised, so that a trace
// written during static construction finds it null rather than unmade.
std::atomic<Sender *> g_sender{nullptr};

std::atomic<unsigned> g_listenerSerial{0};

// Kept out of DebugOutput, so that a trace with nobody listening runs
// only the few loads of the check.
[[gnu::noinline]] void SendTrace(const char *text) {
    int saved = errno;
    try {
        static Sender *const made = new Sender;
        g_sender.store(made, std::memory_order_release);
        made->Send(text);
    } catch (...) {
        // Tracing never fails an operation.
    }
    errno = saved;
}

}  // namespace

void DebugOutput(const char *text) {
    if (text == nullptr) return;
    const Sender *sender = g_sender.load(std::memory_order_acquire);
    if (sender != nullptr && sender->NobodyListens()) return;
    SendTrace(text);
}

struct DebugListener::Impl {
    int fd = -1;
    std::string path;
    ListenerBoard *board = nullptr;
};

DebugListener::DebugListener() : DebugListener(0) {}

DebugListener::DebugListener(unsigned long onlyPid) : m_impl(new (std::nothrow) Impl) {
    if (m_impl == nullptr) return;
    std::string dir = posix::UserRuntimeSubdir("trace");
    if (dir.empty()) return;
    std::string path = dir + "/" + kListenerPrefix + std::to_string(onlyPid) + "-" +
                       std::to_string(posix::CurrentProcessId()) + "-" +
                       std::to_string(g_listenerSerial++);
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
    // Senders look at the directory again once they see the board change.
    m_impl->board = new (std::nothrow) ListenerBoard(dir);
    if (m_impl->board != nullptr) m_impl->board->Announce();
}

DebugListener::~DebugListener() {
    if (m_impl == nullptr) return;
    if (m_impl->fd >= 0) {
        close(m_impl->fd);
        unlink(m_impl->path.c_str());
    }
    if (m_impl->board != nullptr) {
        m_impl->board->Announce();
        delete m_impl->board;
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
