// Child processes on Windows: the test program runs again, filtered to the
// current test, and the ChildProcess object of the same ordinal runs its
// function in place of the rest of the test. Named kernel objects, keyed by
// the parent's pid and the ordinal, carry Signal() and Release().
#ifdef _WIN32
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "tests/support/Os.h"

namespace kavotest {

namespace {

// Both TerminateProcess calls use this code, and Wait turns it into -1, the result POSIX gives for
// a killed child.
constexpr UINT kKilledExitCode = 0xDEAD;
constexpr const char *kOrdinalVar = "KAVOTEST_CHILD";
constexpr const char *kParentVar = "KAVOTEST_PARENT_PID";

std::string EnvValue(const char *name) {
    char buf[64];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    // A variable that is not set gives 0, and one that does not fit gives the size it needs; both
    // become an empty string.
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// In a child: the ordinal of the ChildProcess that runs its function.
int TargetOrdinal() {
    // Read once and kept. Without the variable the result is 0, which marks the parent, since
    // ordinals start at 1.
    static const int target = std::atoi(EnvValue(kOrdinalVar).c_str());
    return target;
}

int g_ordinal = 0;               // ChildProcess objects so far
HANDLE g_childSignal = nullptr;  // in a child: its parent's signal

// Parent and child build the same name because TestProcessId agrees in both: pid 1200, ordinal 2
// and "gate" give kavotest-1200-2-gate.
std::string ObjectName(int ordinal, const char *what) {
    return "kavotest-" + std::to_string(TestProcessId()) + "-" + std::to_string(ordinal) + "-" +
           what;
}

std::string OwnProgram() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that was cut off fills the whole buffer, so a length equal to its size counts as a
    // failure.
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::string CurrentTestFilter() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr) return std::string();
    return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

}  // namespace

unsigned long CurrentPid() { return GetCurrentProcessId(); }

unsigned long ParentPid(unsigned long pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the structure's size is filled in first.
    entry.dwSize = sizeof(entry);
    unsigned long parent = 0;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            parent = entry.th32ParentProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

unsigned long TestProcessId() {
    // A child finds its parent's pid in the environment, and the main process falls back to its
    // own. The first call decides for the rest of the run.
    static const unsigned long id = [] {
        std::string parent = EnvValue(kParentVar);
        return parent.empty() ? CurrentPid() : std::strtoul(parent.c_str(), nullptr, 10);
    }();
    return id;
}

// An empty value removes the variable here, while setenv on POSIX keeps it with an empty value.
void SetEnvironment(const char *name, const char *value) { _putenv_s(name, value); }

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HANDLE signal = nullptr;
    HANDLE gate = nullptr;
    bool inChild = false;  // this object stands for a child of a child
    bool reaped = false;
    int status = -1;
};

ChildProcess::ChildProcess(std::function<int()> fn, bool gated, const std::string &programDir)
    : m_impl(new Impl) {
    const int ordinal = ++g_ordinal;
    if (TargetOrdinal() != 0) {
        // In a child: one object runs the function; the others, met on the
        // way there, stand for children that ran and ended well.
        m_impl->inChild = true;
        // With reaped set and no process handle, Wait returns 0 at once, and Kill and the
        // destructor have nothing to end.
        m_impl->reaped = true;
        m_impl->status = 0;
        if (ordinal != TargetOrdinal()) return;
        // The parent created the semaphore before it started this process, so it is opened here,
        // with just the right that ReleaseSemaphore needs.
        g_childSignal =
            OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, ObjectName(ordinal, "signal").c_str());
        if (gated) {
            HANDLE gate = OpenEventA(SYNCHRONIZE, FALSE, ObjectName(ordinal, "gate").c_str());
            // The wait has no limit; the parent's Wait calls Release, so a gate that was never
            // opened by hand does not hold the child forever.
            if (gate != nullptr) WaitForSingleObject(gate, INFINITE);
        }
        int rc = 1;
        try {
            rc = fn();
        } catch (...) {
            rc = 1;
        }
        // ExitProcess does not flush the C library's buffers, so what fn wrote to its files would
        // be lost without this.
        std::fflush(nullptr);
        // The child ends inside the constructor, so the test's steps after this object run in the
        // parent alone.
        ExitProcess(static_cast<UINT>(rc));
    }

    // A semaphore counts, so signals sent before the parent waits are kept. It starts at 0 and
    // exists before the child does, which can then open it by name.
    m_impl->signal = CreateSemaphoreA(nullptr, 0, 1 << 20, ObjectName(ordinal, "signal").c_str());
    if (gated)
        m_impl->gate = CreateEventA(nullptr, TRUE, FALSE, ObjectName(ordinal, "gate").c_str());
    std::string program = OwnProgram();
    if (!programDir.empty()) {
        // Windows looks for libraries in the program's own directory first, so running from a copy
        // decides which modules the child finds.
        std::string copy = programDir + "\\kavotest-child.exe";
        if (!CopyFileA(program.c_str(), copy.c_str(), FALSE)) {
            ADD_FAILURE() << "copy " << program << " to " << copy << ": " << GetLastError();
            return;
        }
        program = copy;
    }
    std::string commandLine = "\"" + program + "\" " + CurrentTestFilter();

    // Marks the NUL handle as inheritable; the child could not use it as its standard input and
    // output otherwise.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    // Both variables are set just around CreateProcessA, which gives the child a copy of the
    // environment. If they stayed, a program started later from this process would take itself for
    // a child.
    SetEnvironmentVariableA(kOrdinalVar, std::to_string(ordinal).c_str());
    SetEnvironmentVariableA(kParentVar, std::to_string(TestProcessId()).c_str());
    // The command line is passed as a writable buffer, and handle inheritance is switched on for
    // the three standard handles.
    BOOL started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableA(kOrdinalVar, nullptr);
    SetEnvironmentVariableA(kParentVar, nullptr);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (!started) {
        ADD_FAILURE() << "CreateProcess " << program << ": " << GetLastError();
        return;
    }
    CloseHandle(info.hThread);
    // Kept open until the destructor, because Wait still needs it for the exit code after the
    // process has ended.
    m_impl->process = info.hProcess;
    m_impl->pid = info.dwProcessId;
}

ChildProcess::~ChildProcess() {
    if (m_impl->process != nullptr) {
        // A child that has not been waited for is ended here, and Wait then makes sure it is gone
        // before the handles are closed.
        if (!m_impl->reaped) {
            TerminateProcess(m_impl->process, kKilledExitCode);
            Wait();
        }
        CloseHandle(m_impl->process);
    }
    if (m_impl->signal != nullptr) CloseHandle(m_impl->signal);
    if (m_impl->gate != nullptr) CloseHandle(m_impl->gate);
    delete m_impl;
}

bool ChildProcess::Started() const { return m_impl->process != nullptr || m_impl->inChild; }

unsigned long ChildProcess::Pid() const { return m_impl->pid; }

void ChildProcess::Release() {
    // The event is of the manual reset kind and stays set, so a release that comes before the
    // child waits is not lost, and a second one does nothing.
    if (m_impl->gate != nullptr) SetEvent(m_impl->gate);
}

void ChildProcess::Signal() {
    if (g_childSignal != nullptr) ReleaseSemaphore(g_childSignal, 1, nullptr);
}

bool ChildProcess::WaitSignal(int timeoutMs) {
    // In a child this object has no process behind it and counts as one that has already
    // signalled.
    if (m_impl->inChild) return true;
    if (m_impl->signal == nullptr || m_impl->process == nullptr) return false;
    HANDLE both[2] = {m_impl->signal, m_impl->process};
    DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    // When both are ready the lower index is reported, so the signal wins over the end of the
    // process. A successful wait takes one signal off the count.
    DWORD r = WaitForMultipleObjects(2, both, FALSE, wait);
    if (r == WAIT_OBJECT_0) return true;
    // The child ended: a signal it sent before still counts.
    return r == WAIT_OBJECT_0 + 1 && WaitForSingleObject(m_impl->signal, 0) == WAIT_OBJECT_0;
}

void ChildProcess::Kill() {
    if (m_impl->process != nullptr && !m_impl->reaped) {
        TerminateProcess(m_impl->process, kKilledExitCode);
    }
}

int ChildProcess::Wait() {
    if (m_impl->reaped) return m_impl->status;
    if (m_impl->process == nullptr) return -1;
    Release();
    WaitForSingleObject(m_impl->process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(m_impl->process, &code);
    m_impl->reaped = true;
    // Exit code 3 gives 3, and 0xDEAD gives -1.
    m_impl->status = code == kKilledExitCode ? -1 : static_cast<int>(code);
    return m_impl->status;
}

}  // namespace kavotest
#endif
