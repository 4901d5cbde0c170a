// Console echo through the console mode of the standard input handle.
#include "platform/ConsoleInput.h"

#include <windows.h>

namespace platform {

// GetConsoleMode fails on a handle that is not a console, so input redirected from a file or pipe
// gives false.
bool StdinIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

struct StdinEchoOff::Impl {
    HANDLE input;
    DWORD savedMode;
};

// m_impl stays null unless the mode was really changed, which tells the destructor whether there
// is anything to restore.
StdinEchoOff::StdinEchoOff() : m_impl(nullptr) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
    // Line input is forced on, so a read still waits for Enter.
    DWORD quiet = (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT;
    if (!SetConsoleMode(input, quiet)) return;
    m_impl = new Impl{input, mode};
}

StdinEchoOff::~StdinEchoOff() {
    if (m_impl == nullptr) return;
    SetConsoleMode(m_impl->input, m_impl->savedMode);
    delete m_impl;
}

}  // namespace platform
