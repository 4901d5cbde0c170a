// Terminal echo through termios. An interrupt while echo is off puts the
// terminal back before the process dies, so the shell is left usable.
#include "platform/ConsoleInput.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

struct termios g_savedMode;
volatile sig_atomic_t g_modeSaved = 0;
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
struct sigaction g_oldActions[sizeof(kRestoreSignals) / sizeof(kRestoreSignals[0])];

void RestoreAndReraise(int sig) {
    if (g_modeSaved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedMode);
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallHandlers() {
    struct sigaction sa = {};
    sa.sa_handler = RestoreAndReraise;
    sigemptyset(&sa.sa_mask);
    int i = 0;
    for (int sig : kRestoreSignals) sigaction(sig, &sa, &g_oldActions[i++]);
}

void RemoveHandlers() {
    int i = 0;
    for (int sig : kRestoreSignals) sigaction(sig, &g_oldActions[i++], nullptr);
}

}  // namespace

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

struct StdinEchoOff::Impl {};

StdinEchoOff::StdinEchoOff() : m_impl(nullptr) {
    // One guard at a time: the saved mode is process-wide.
    if (!StdinIsTerminal() || g_modeSaved) return;
    struct termios mode;
    if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
    g_savedMode = mode;
    g_modeSaved = 1;
    InstallHandlers();
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    mode.c_lflag |= ICANON;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode) != 0) {
        RemoveHandlers();
        g_modeSaved = 0;
        return;
    }
    m_impl = new Impl;
}

StdinEchoOff::~StdinEchoOff() {
    if (m_impl == nullptr) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedMode);
    RemoveHandlers();
    g_modeSaved = 0;
    delete m_impl;
}

}  // namespace platform
