// The debug channel: what a process sends reaches the listeners of the
// user, marked with the sender's process id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/DebugChannel.h"
#include "tests/support/Os.h"
#include "tests/support/TestStore.h"
#include "tests/support/TraceCapture.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#endif

using kavotest::TraceCapture;

namespace {

// A runtime directory of this test alone, so that listeners of suites
// running beside it are not in it. (The Windows channel is one per
// session: its cases run alone.)
class PrivateRuntimeDir {
public:
#ifndef _WIN32
    PrivateRuntimeDir() : m_dir(kavotest::MakeTempDir("kavotest-run")) {
        kavotest::SetEnvironment("XDG_RUNTIME_DIR", m_dir.c_str());
    }
    ~PrivateRuntimeDir() { kavotest::RemoveTree(m_dir); }

private:
    std::string m_dir;
#else
    PrivateRuntimeDir() {}
#endif
};

}  // namespace

// Each test listens through one capture at a time: on Windows the debug
// channel has one reader.
TEST(DebugChannel, TracesCarryTheSendersPid) {
    // A listener of every process of the user would otherwise also get the
    // traces of every other program running meanwhile, enough to fill its
    // queue.
    PrivateRuntimeDir runtime;
    const unsigned long self = kavotest::CurrentPid();
    // The child waits until the capture listens; it starts before the
    // capture's reading thread does (see ChildProcess).
    kavotest::ChildProcess child(
        [] {
            platform::DebugOutput("child trace");
            return 0;
        },
        true);
    TraceCapture everyone(true);
    child.Release();
    ASSERT_EQ(child.Wait(), 0);
    platform::DebugOutput("parent trace");

    bool sawChild = false, sawParent = false;
    for (const TraceCapture::Trace &t : everyone.All()) {
        sawChild = sawChild || (t.text == "child trace" && t.pid == child.Pid());
        sawParent = sawParent || (t.text == "parent trace" && t.pid == self);
    }
    EXPECT_TRUE(sawChild);
    EXPECT_TRUE(sawParent);
}

TEST(DebugChannel, CaptureOfOneProcessIgnoresOthers) {
    kavotest::ChildProcess child(
        [] {
            platform::DebugOutput("child trace");
            return 0;
        },
        true);
    TraceCapture own;
    child.Release();
    ASSERT_EQ(child.Wait(), 0);
    platform::DebugOutput("parent trace");
    EXPECT_EQ(own.Texts(), std::vector<std::string>{"parent trace"});
}

TEST(DebugChannel, BurstLargerThanTheQueueArrivesWhole) {
    TraceCapture capture;
    for (int i = 0; i < 500; ++i) platform::DebugOutput(("burst " + std::to_string(i)).c_str());
    std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 500u);
    EXPECT_EQ(texts.front(), "burst 0");
    EXPECT_EQ(texts.back(), "burst 499");
}

#ifndef _WIN32
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>
#include <memory>

namespace {

// From here on the process is killed by its next system call other than
// exit_group.
bool ForbidSystemCalls() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

constexpr int kNoFilter = 3;

}  // namespace

// Traces are written on every operation's entry; with nobody listening to
// a sender it must learn that without asking the system. A listener of
// another process's traces alone is nobody for it.
TEST(DebugChannel, TraceWithNobodyListeningMakesNoSystemCall) {
    for (bool otherListens : {false, true}) {
        SCOPED_TRACE(otherListens ? "a listener of this process only" : "no listener");
        PrivateRuntimeDir runtime;
        // This process's traces, not the child's.
        std::unique_ptr<platform::DebugListener> other;
        if (otherListens) other.reset(new platform::DebugListener(kavotest::CurrentPid()));
        kavotest::ChildProcess child([] {
            platform::DebugOutput("first trace: the sender sets itself up");
            if (!ForbidSystemCalls()) return kNoFilter;
            for (int i = 0; i < 1000; ++i) platform::DebugOutput("RefreshSlotsArray");
            // exit_group alone (_exit may do more, as a sanitizer's leak check)
            syscall(SYS_exit_group, 0);
            return 0;
        });
        int rc = child.Wait();
        if (rc == kNoFilter) GTEST_SKIP() << "system call filters are not available here";
        EXPECT_EQ(rc, 0) << "a trace made a system call (killed by the filter)";
    }
}

#endif

// A sender that has learnt nobody listens still reaches a listener that
// starts afterwards, and the next one after that has gone.
TEST(DebugChannel, ListenerStartedLaterReceivesWhatFollows) {
    PrivateRuntimeDir runtime;
    // Started first: on Windows the child runs the test again up to here.
    kavotest::ChildProcess child(
        [] {
            platform::DebugOutput("child trace");
            return 0;
        },
        true);
    for (int i = 0; i < 3; ++i) platform::DebugOutput("before anybody listens");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            TraceCapture capture;
            ASSERT_TRUE(capture.IsOpen());
            platform::DebugOutput("while listening");
            EXPECT_EQ(capture.Texts(), std::vector<std::string>{"while listening"});
        }
        platform::DebugOutput("after the listener went");
    }
    // A listener of every process, started after this one last traced,
    // gets another process's traces too.
    TraceCapture everyone(true);
    child.Release();
    ASSERT_EQ(child.Wait(), 0);
    bool sawChild = false;
    for (const TraceCapture::Trace &t : everyone.All())
        sawChild = sawChild || t.text == "child trace";
    EXPECT_TRUE(sawChild);
}

#ifdef _WIN32
namespace {

// OutputDebugStringA raises this exception, which a vectored handler sees
// before anybody else; 0x40010006 where the headers lack it.
#ifndef DBG_PRINTEXCEPTION_C
#define DBG_PRINTEXCEPTION_C 0x40010006L
#endif

std::atomic<int> g_debugStrings{0};

LONG CALLBACK CountDebugStrings(PEXCEPTION_POINTERS e) {
    if (e->ExceptionRecord->ExceptionCode == static_cast<DWORD>(DBG_PRINTEXCEPTION_C))
        ++g_debugStrings;
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// With nobody listening a trace is not handed to OutputDebugStringA, which
// would go to the kernel and raise an exception each time; a listener that
// starts gets the traces from then on.
TEST(DebugChannel, TraceWithNobodyListeningIsNotSent) {
    PVOID handler = AddVectoredExceptionHandler(1, CountDebugStrings);
    ASSERT_NE(handler, nullptr);
    for (int i = 0; i < 1000; ++i) platform::DebugOutput("RefreshSlotsArray");
    EXPECT_EQ(g_debugStrings.load(), 0) << "traces sent with nobody listening";
    {
        TraceCapture capture;
        platform::DebugOutput("while listening");
        EXPECT_EQ(capture.Texts(), std::vector<std::string>{"while listening"});
    }
    EXPECT_GT(g_debugStrings.load(), 0);
    RemoveVectoredExceptionHandler(handler);
}

// A debugger's output window of another program reads DBWIN_BUFFER without
// counting itself among our listeners; a sender that had found nobody
// listening finds it within about a second.
TEST(DebugChannel, OtherProgramsOutputWindowGetsTracesSoonAfterItStarts) {
    platform::DebugOutput("before anybody listens");
    HANDLE bufferReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
    HANDLE dataReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
    HANDLE section =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "DBWIN_BUFFER");
    ASSERT_NE(bufferReady, nullptr);
    ASSERT_NE(dataReady, nullptr);
    ASSERT_NE(section, nullptr);
    const char *view = static_cast<const char *>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    SetEvent(bufferReady);
    bool received = false;
    DWORD start = GetTickCount();
    while (!received && GetTickCount() - start < 5000) {
        platform::DebugOutput("for the other window");
        if (WaitForSingleObject(dataReady, 50) == WAIT_OBJECT_0) {
            received = std::string(view + sizeof(DWORD)) == "for the other window";
            SetEvent(bufferReady);
        }
    }
    EXPECT_TRUE(received) << "no trace reached a reader that does not count itself";
    UnmapViewOfFile(view);
    CloseHandle(section);
    CloseHandle(dataReady);
    CloseHandle(bufferReady);
}
#endif
