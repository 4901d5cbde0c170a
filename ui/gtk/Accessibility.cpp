#include "ui/gtk/Accessibility.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "ui/gtk/Diagnostics.h"

namespace prompt {

namespace {

// How long a bus may take to take the connection and to answer its first
// line; a bus at work answers in a millisecond.
constexpr int kAnswerMs = 1000;

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A D-Bus address value, whose bytes may be escaped as %XX.
std::string Unescape(const std::string &value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 &&
            HexDigit(value[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(value[i + 1]) << 4 | HexDigit(value[i + 2])));
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

// The socket of the first unix transport ("unix:path=..." or
// "unix:abstract=...") of a D-Bus address list; false when it has none.
bool UnixSocket(const std::string &list, sockaddr_un &addr, socklen_t &len) {
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.compare(0, 5, "unix:") != 0) continue;
        std::string path;
        bool abstract = false;
        for (size_t pos = 5; pos < entry.size();) {
            size_t comma = entry.find(',', pos);
            if (comma == std::string::npos) comma = entry.size();
            const std::string pair = entry.substr(pos, comma - pos);
            pos = comma + 1;
            const size_t eq = pair.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = pair.substr(0, eq);
            if (key == "path" || key == "abstract") {
                path = Unescape(pair.substr(eq + 1));
                abstract = key == "abstract";
            }
        }
        const size_t lead = abstract ? 1 : 0;  // an abstract name starts with a zero byte
        if (path.empty() || lead + path.size() >= sizeof addr.sun_path) continue;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + lead, path.data(), path.size());
        len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + lead + path.size());
        return true;
    }
    return false;
}

// Empty when a D-Bus server at the address takes a connection and answers
// the first line of an authentication within kAnswerMs; otherwise what
// went wrong. Transports other than unix sockets are left to the bridge.
std::string Probe(const std::string &address) {
    sockaddr_un addr;
    socklen_t len = 0;
    if (!UnixSocket(address, addr, len)) return std::string();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::string();
    std::string problem;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
        problem = errno == EAGAIN ? std::string("takes no more connections")
                                  : std::string("cannot be reached (") + std::strerror(errno) + ")";
    } else {
        std::string uid = std::to_string(geteuid()), hex;
        for (char c : uid) {
            static const char digits[] = "0123456789abcdef";
            hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
            hex.push_back(digits[c & 15]);
        }
        const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
        pollfd answer{fd, POLLIN, 0};
        char c;
        if (send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(hello.size()) ||
            poll(&answer, 1, kAnswerMs) <= 0 || recv(fd, &c, 1, 0) <= 0) {
            problem = "does not answer";
        }
    }
    close(fd);
    return problem;
}

// The AT_SPI_BUS property of the X display's root window, where a bus
// launcher leaves the accessibility bus's address; empty when none.
std::string RootWindowBus(Display *display) {
    std::string address;
    Atom name = XInternAtom(display, "AT_SPI_BUS", True);
    if (name == None) return address;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), name, 0, 1024, False, XA_STRING,
                           &type, &format, &items, &left, &data) == Success &&
        data != nullptr) {
        if (format == 8) address.assign(reinterpret_cast<char *>(data), items);
        XFree(data);
    }
    return address;
}

// The session bus as libdbus finds it without launching one.
std::string SessionBus() {
    std::string address = Env("DBUS_SESSION_BUS_ADDRESS");
    if (!address.empty()) return address;
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    struct stat st;
    if (!runtime.empty() && stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return "unix:path=" + runtime + "/bus";
    return std::string();
}

// Empty when the bridge may start; otherwise why it may not. The bridge's
// own order: the environment, then (on X11 only) the root window, then
// the session bus.
std::string AccessibilityBusProblem(Display *display) {
    std::string bus = Env("AT_SPI_BUS_ADDRESS");
    std::string from = "AT_SPI_BUS_ADDRESS";
    if (bus.empty() && display != nullptr) {
        bus = RootWindowBus(display);
        from = "the X root window's AT_SPI_BUS";
    }
    if (!bus.empty()) {
        const std::string problem = Probe(bus);
        if (problem.empty()) return std::string();
        return "the accessibility bus " + bus + " (from " + from + ") " + problem;
    }
    const std::string session = SessionBus();
    if (session.empty()) return "no session bus to ask for the accessibility bus";
    const std::string problem = Probe(session);
    if (problem.empty()) return std::string();
    return "the session bus " + session + " " + problem;
}

}  // namespace

AccessibilityCheck::AccessibilityCheck() {
    const char *off = std::getenv("NO_AT_BRIDGE");
    if (off != nullptr && std::atoi(off) == 1) return;
    Display *display = nullptr;
    if (std::getenv("DISPLAY") != nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        display = XOpenDisplay(nullptr);
    m_display = display;
    const std::string problem = AccessibilityBusProblem(display);
    if (problem.empty()) return;
    setenv("NO_AT_BRIDGE", "1", 1);
    Trace("accessibility off: " + problem);
}

AccessibilityCheck::~AccessibilityCheck() {
    if (m_display != nullptr) XCloseDisplay(static_cast<Display *>(m_display));
}

}  // namespace prompt
