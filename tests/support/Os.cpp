/*
 * Starts and watches child processes on POSIX, and runs shell commands on both platforms. A
 * ChildProcess forks in its constructor; the child runs the function and exits with its result,
 * which Wait collects and keeps. One pipe carries the child's signals to the parent, and a gated
 * child has a second one that holds it back until the parent closes its end.
 */
#include "tests/support/Os.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kavotest {

#ifndef _WIN32

unsigned long CurrentPid() { return static_cast<unsigned long>(getpid()); }

unsigned long ParentPid(unsigned long pid) {
    // The fourth field of /proc/PID/stat, after the name in parentheses
    // (which may itself hold blanks and parentheses).
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char *close = std::strrchr(buf, ')');
    unsigned long parent = 0;
    char state = 0;
    // Scanning starts behind the last parenthesis: from "12 (a) b) S 7" it reads the state S and
    // the parent 7.
    if (close == nullptr || std::sscanf(close + 1, " %c %lu", &state, &parent) != 2) return 0;
    return parent;
}

namespace {
// Set when the test program starts; forked children inherit it.
const unsigned long g_testProcessId = CurrentPid();
}  // namespace

// Returns the number saved at program start, because getpid in a forked child would give the
// child's own.
unsigned long TestProcessId() { return g_testProcessId; }

void SetEnvironment(const char *name, const char *value) { setenv(name, value, 1); }

namespace {
int g_signalFd = -1;  // in a child: the write end of its signal pipe
}

// The value -1 means none. An object whose pipe or fork failed keeps pid -1, so Started is false
// and Wait returns -1.
struct ChildProcess::Impl {
    pid_t pid = -1;
    int signalFd = -1;  // read end
    int gateFd = -1;    // write end of a gated child's start pipe
    bool reaped = false;
    int status = -1;
};

ChildProcess::ChildProcess(std::function<int()> fn, bool gated, const std::string &)
    : m_impl(new Impl) {
    int fds[2];
    int gate[2] = {-1, -1};
    if (pipe(fds) != 0 || (gated && pipe(gate) != 0)) {
        ADD_FAILURE() << "pipe: " << errno;
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_signalFd = fds[1];
        if (gated) {
            // The child must drop its own copy of the write end, or its read would not end when
            // the parent closes the other one.
            close(gate[1]);
            char byte;
            while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            close(gate[0]);
        }
        int rc = 1;
        try {
            rc = fn();
        } catch (...) {
            rc = 1;
        }
        // Skips exit handlers, static destructors and the flushing of output buffers inherited
        // from the parent. The parent sees just the low 8 bits: a result of 256 arrives as 0.
        _exit(rc);
    }
    // Once the parent's copy is closed, the child's end closes the pipe, and WaitSignal notices a
    // dead child without waiting for the timeout.
    close(fds[1]);
    if (gated) close(gate[0]);
    if (pid < 0) {
        close(fds[0]);
        if (gated) close(gate[1]);
        ADD_FAILURE() << "fork: " << errno;
        return;
    }
    m_impl->pid = pid;
    m_impl->signalFd = fds[0];
    m_impl->gateFd = gated ? gate[1] : -1;
}

unsigned long ChildProcess::Pid() const {
    return m_impl->pid > 0 ? static_cast<unsigned long>(m_impl->pid) : 0;
}

// Closing the gate's write end ends the child's read: nothing is written,
// so a child that has died cannot raise SIGPIPE here.
void ChildProcess::Release() {
    if (m_impl->gateFd < 0) return;
    close(m_impl->gateFd);
    m_impl->gateFd = -1;
}

ChildProcess::~ChildProcess() {
    if (m_impl->pid > 0 && !m_impl->reaped) {
        kill(m_impl->pid, SIGKILL);
        // Collects the killed child, which would otherwise stay behind as a zombie.
        Wait();
    }
    if (m_impl->signalFd >= 0) close(m_impl->signalFd);
    if (m_impl->gateFd >= 0) close(m_impl->gateFd);
    delete m_impl;
}

bool ChildProcess::Started() const { return m_impl->pid > 0; }

void ChildProcess::Signal() {
    if (g_signalFd < 0) return;
    char byte = 1;
    while (write(g_signalFd, &byte, 1) < 0 && errno == EINTR) {
    }
}

bool ChildProcess::WaitSignal(int timeoutMs) {
    if (m_impl->signalFd < 0) return false;
    pollfd pfd{m_impl->signalFd, POLLIN, 0};
    int ready;
    do {
        // An interrupted poll starts again with the full timeoutMs, so the whole wait can last
        // longer than that.
        ready = poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char byte;
    // The pipe is also ready when the child has ended; read then returns 0 and the result is
    // false. Each call takes one byte, so two signals answer two waits.
    return read(m_impl->signalFd, &byte, 1) == 1;
}

void ChildProcess::Kill() {
    // After the child has been collected its pid may belong to another process, hence the check of
    // reaped.
    if (m_impl->pid > 0 && !m_impl->reaped) kill(m_impl->pid, SIGKILL);
}

int ChildProcess::Wait() {
    if (m_impl->pid <= 0) return -1;
    Release();  // a gated child that was never released would wait forever
    if (!m_impl->reaped) {
        int status = 0;
        while (waitpid(m_impl->pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_impl->reaped = true;
        // An exit with 3 gives 3, an end by SIGKILL gives -1. The value is kept, because waitpid
        // can collect a child just once.
        m_impl->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return m_impl->status;
}

#endif

namespace {

#ifdef _WIN32
FILE *OpenPipe(const char *command) { return _popen(command, "r"); }
int ClosePipe(FILE *pipe) { return _pclose(pipe); }
#else
FILE *OpenPipe(const char *command) { return popen(command, "r"); }
int ClosePipe(FILE *pipe) {
    int status = pclose(pipe);
    // pclose returns a wait status, not the exit code, so it is decoded as in Wait.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

int RunCommand(const std::string &command, std::string *out) {
    FILE *pipe = OpenPipe(command.c_str());
    if (pipe == nullptr) return -1;
    std::string text;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    // Closed after the output has been read to its end, so a command that prints a lot cannot
    // block on a full pipe.
    int rc = ClosePipe(pipe);
    if (out) *out = text;
    return rc;
}

int RunInChild(std::function<int()> fn) {
    ChildProcess child(std::move(fn));
    return child.Wait();
}

}  // namespace kavotest
