// Slot notices as datagrams: each listener binds a socket in the user's
// private "slotmsg" directory; a sender sends one empty datagram to every
// socket there. Notices are rare, so a sender simply reads the directory.
#include "platform/SlotMessage.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/UserDir.h"

namespace platform {

namespace {

constexpr const char *kPrefix = "listener-";
std::atomic<unsigned> g_serial{0};

bool FillAddress(const std::string &path, sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

}  // namespace

void SendSlotMessage() {
    int saved = errno;
    try {
        std::string dir = posix::UserRuntimeSubdir("slotmsg");
        DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
        if (d != nullptr) {
            int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            while (dirent *e = readdir(d)) {
                if (fd < 0 || std::strncmp(e->d_name, kPrefix, std::strlen(kPrefix)) != 0) continue;
                std::string path = dir + "/" + e->d_name;
                sockaddr_un addr;
                if (!FillAddress(path, addr)) continue;
                char notice = 'S';
                if (sendto(fd, &notice, 1, MSG_DONTWAIT | MSG_NOSIGNAL,
                           reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 &&
                    errno == ECONNREFUSED) {
                    unlink(path.c_str());  // nobody bound to it any more
                }
            }
            if (fd >= 0) close(fd);
            closedir(d);
        }
    } catch (...) {
        // A notice that cannot be sent is lost; the change itself stands.
    }
    errno = saved;
}

SlotMessageListener::SlotMessageListener() {
    try {
        std::string dir = posix::UserRuntimeSubdir("slotmsg");
        if (dir.empty()) return;
        std::string path =
            dir + "/" + kPrefix + std::to_string(getpid()) + "-" + std::to_string(g_serial++);
        sockaddr_un addr;
        if (!FillAddress(path, addr) || path.size() >= sizeof m_path) return;
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        unlink(path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(fd);
            return;
        }
        std::memcpy(m_path, path.c_str(), path.size() + 1);
        m_fd = fd;
    } catch (...) {
        // No listener: the dialog then shows what it found at opening.
    }
}

SlotMessageListener::~SlotMessageListener() {
    if (m_fd < 0) return;
    close(m_fd);
    unlink(m_path);
}

bool SlotMessageListener::Drain() {
    if (m_fd < 0) return false;
    bool any = false;
    char buf[16];
    while (recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) any = true;
    return any;
}

}  // namespace platform
