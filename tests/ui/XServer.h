// A virtual X server for one test (Xvfb on a display number it picks
// itself), made the process's DISPLAY, and xdotool to act on its windows
// as a user would. Like Xvfb itself, it resets when its last client
// leaves (its root window's properties go) unless asked to keep them, as a
// desktop's display does whose window manager never leaves.
#pragma once

#include <string>

namespace uitest {

class XServer {
public:
    explicit XServer(bool keepProperties = false);
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // False when Xvfb or xdotool is not installed, or the server did not
    // start; Why() says which.
    bool Running() const { return m_pid > 0; }
    const std::string &Why() const { return m_why; }

private:
    int m_pid = -1;
    std::string m_why;
};

// A headless Wayland compositor for one test (weston, in a runtime
// directory of its own), made the process's WAYLAND_DISPLAY while DISPLAY
// is unset, so that GTK can only use Wayland. Nothing types into it.
class WaylandServer {
public:
    WaylandServer();
    ~WaylandServer();
    WaylandServer(const WaylandServer &) = delete;
    WaylandServer &operator=(const WaylandServer &) = delete;

    bool Running() const { return m_pid > 0; }
    const std::string &Why() const { return m_why; }

private:
    int m_pid = -1;
    std::string m_dir;
    std::string m_display;  // DISPLAY before, put back at the end
    bool m_setRuntimeDir = false;
    std::string m_why;
};

// Runs xdotool with the arguments (a shell word list) and returns what it
// printed, trailing newline removed. Every call is bounded: a window that
// never comes fails the test instead of hanging it.
std::string Xdo(const std::string &args);
// Waits for the window titled title and gives it the keyboard focus; its
// id, or empty when it did not appear.
std::string FocusWindow(const std::string &title);
// Waits a few seconds for the window to be destroyed; false if it is still
// there.
bool WaitUntilGone(const std::string &window);
// Whether the window is still there.
bool WindowExists(const std::string &window);

// A text property of the display's root window (as a bus launcher leaves
// AT_SPI_BUS there); Remove takes it away; Get is empty when there is none.
void SetRootProperty(const std::string &name, const std::string &value);
void RemoveRootProperty(const std::string &name);
std::string RootProperty(const std::string &name);

}  // namespace uitest
