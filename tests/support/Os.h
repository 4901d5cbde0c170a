// The few operating system services the test support needs, behind one
// small interface: process ids, the environment, child processes.
#pragma once

#include <functional>
#include <string>

namespace kavotest {

unsigned long CurrentPid();
void SetEnvironment(const char *name, const char *value);

// Runs a function in a child process that starts as a copy of this one
// (its library state included, so a test that has not called the library
// yet gets a fresh library in the child). The child ends with the
// function's result as its exit code and runs no exit handlers of the
// parent. Start children before starting threads: a child copies only the
// thread that forks it, and locks other threads held stay locked there.
class ChildProcess {
public:
    // gated: the child waits for Release() before it runs fn, so that the
    // parent can prepare for it (say, listen to its pid's traces).
    explicit ChildProcess(std::function<int()> fn, bool gated = false);
    // Kills the child if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool Started() const;
    unsigned long Pid() const;
    // Lets a gated child run.
    void Release();
    // In the child: tells the parent it has reached a point (WaitSignal).
    static void Signal();
    // In the parent: waits for the child's Signal(); false on timeout or
    // when the child ended first.
    bool WaitSignal(int timeoutMs);
    // Kills the child at once (SIGKILL), as a crash would.
    void Kill();
    // Waits for the end; the exit code, or -1 when the child was killed.
    int Wait();

private:
    struct Impl;
    Impl *m_impl;
};

// Runs fn in a child process and returns its exit code (-1 when it died).
int RunInChild(std::function<int()> fn);

// Runs a shell command line; its exit code (-1 when it could not run or
// died), and what it wrote to standard output in out.
int RunCommand(const std::string &command, std::string *out = nullptr);

}  // namespace kavotest
