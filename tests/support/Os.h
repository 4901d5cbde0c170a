// The few operating system services the test support needs, behind one
// small interface: process ids, the environment, child processes.
#pragma once

#include <functional>
#include <string>

namespace kavotest {

unsigned long CurrentPid();
// The parent of a running process; 0 when it is not known (or gone).
unsigned long ParentPid(unsigned long pid);
// The pid of the test's main process, the same in its child processes
// (for names that parent and child must agree on).
unsigned long TestProcessId();
void SetEnvironment(const char *name, const char *value);

// Runs a function in a child process with a library of its own. On POSIX
// the child is a fork of this process: it starts with this process's
// state, so a test that has not called the library yet gets a fresh one.
// Start children before starting threads: a fork copies only the thread
// that forks, and locks other threads hold stay locked in the child. On
// Windows the child runs the same test again from its start, and where it
// reaches this object it runs fn instead: so the steps before it must not
// depend on what only the parent has (use TestProcessId() for shared
// names), and fn must not rely on the parent's state. The child ends with
// fn's result as its exit code and runs no exit handlers of the parent.
class ChildProcess {
public:
    // gated: the child waits for Release() before it runs fn, so that the
    // parent can prepare for it (say, listen to its pid's traces).
    // programDir (Windows): the child runs from a copy of the test program
    // in that directory, so that it finds what lies there (or nothing).
    explicit ChildProcess(std::function<int()> fn, bool gated = false,
                          const std::string &programDir = std::string());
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
    // Kills the child at once (SIGKILL, TerminateProcess), as a crash would.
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
