#include "tests/ui/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace uitest {

namespace {
bool Installed(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}
}  // namespace

XServer::XServer(bool keepProperties) {
    if (!Installed("Xvfb") || !Installed("xdotool")) {
        m_why = "Xvfb and xdotool are needed (Debian xvfb, xdotool)";
        return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), keepProperties ? "-noreset" : "-reset",
               "-screen", "0", "1024x768x24", "-nolisten", "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (pid < 0 || number.empty()) {
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        m_why = "Xvfb did not start";
        return;
    }
    m_pid = pid;
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

XServer::~XServer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
    unsetenv("DISPLAY");
}

WaylandServer::WaylandServer() {
    if (!Installed("weston")) {
        m_why = "weston is needed (Debian weston)";
        return;
    }
    char dir[] = "/tmp/kavotest-wayland-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    m_dir = dir;
    const std::string socket = m_dir + "/wayland-kavotest";
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        execlp("weston", "weston", "--backend=headless-backend.so", "--socket=wayland-kavotest",
               "--idle-time=0", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0) return;
    for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (access(socket.c_str(), F_OK) != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        m_why = "weston did not start";
        return;
    }
    m_pid = pid;
    if (const char *display = std::getenv("DISPLAY")) m_display = display;
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    // A Wayland client wants a runtime directory even when the display is
    // a full path; a desktop session always has one.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        m_setRuntimeDir = true;
    }
}

WaylandServer::~WaylandServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        unsetenv("WAYLAND_DISPLAY");
        if (m_setRuntimeDir) unsetenv("XDG_RUNTIME_DIR");
        if (!m_display.empty()) setenv("DISPLAY", m_display.c_str(), 1);
    }
    if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
}

std::string Xdo(const std::string &args) {
    std::string cmd = "timeout 20 xdotool " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return std::string();
    std::string out;
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string FocusWindow(const std::string &title) {
    std::string id = Xdo("search --sync --onlyvisible --name '^" + title + "$'");
    id = id.substr(0, id.find('\n'));
    if (!id.empty()) Xdo("windowfocus --sync " + id);
    return id;
}

bool WaitUntilGone(const std::string &window) {
    for (int i = 0; i < 100; ++i) {
        if (!WindowExists(window)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool WindowExists(const std::string &window) {
    const std::string probe = "xdotool getwindowname " + window + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

namespace {
// One short connection per call, on the process's DISPLAY.
template <typename F>
void WithRoot(const std::string &name, F act) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    act(display, DefaultRootWindow(display), XInternAtom(display, name.c_str(), False));
    XCloseDisplay(display);
}
}  // namespace

void SetRootProperty(const std::string &name, const std::string &value) {
    WithRoot(name, [&](Display *display, Window root, Atom atom) {
        XChangeProperty(display, root, atom, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(value.data()),
                        static_cast<int>(value.size()));
    });
}

void RemoveRootProperty(const std::string &name) {
    WithRoot(name, [](Display *display, Window root, Atom atom) {
        XDeleteProperty(display, root, atom);
    });
}

std::string RootProperty(const std::string &name) {
    std::string value;
    WithRoot(name, [&](Display *display, Window root, Atom atom) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, root, atom, 0, 1024, False, XA_STRING, &type, &format,
                               &items, &left, &data) == Success &&
            data != nullptr) {
            if (format == 8) value.assign(reinterpret_cast<char *>(data), items);
            XFree(data);
        }
    });
    return value;
}

}  // namespace uitest
