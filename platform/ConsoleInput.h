// Standard input as a terminal (a console on Windows): whether it is one,
// and turning its echo off while a secret is typed.
#pragma once

namespace platform {

// True when standard input is an interactive terminal or console.
bool StdinIsTerminal();

// Turns the echo of standard input off for the guard's lifetime and puts it
// back as it was. Active() is false when standard input is no terminal or
// its mode cannot be changed; nothing is changed then.
class StdinEchoOff {
public:
    StdinEchoOff();
    ~StdinEchoOff();
    bool Active() const { return m_impl != nullptr; }

    StdinEchoOff(const StdinEchoOff &) = delete;
    StdinEchoOff &operator=(const StdinEchoOff &) = delete;

private:
    struct Impl;
    Impl *m_impl;
};

}  // namespace platform
