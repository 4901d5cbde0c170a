// The named lock across processes and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/NamedMutex.h"
#include "tests/support/Os.h"

using kavotest::ChildProcess;
using platform::NamedMutex;

namespace {

// A name of this test process alone, so that parallel suites never meet
// on it.
std::string UniqueName(const char *what) {
    return std::string("kavotest-") + what + "-" + std::to_string(kavotest::TestProcessId());
}

// Tries the lock in another thread; tells whether it got it within the
// time given. The thread is left waiting otherwise, and joined by Finish().
class LockAttempt {
public:
    explicit LockAttempt(NamedMutex &mutex)
        : m_thread([this, &mutex] {
              mutex.Lock();
              m_taken = true;
              mutex.Unlock();
          }) {}
    ~LockAttempt() { Finish(); }
    bool TakenWithin(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_taken && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return m_taken;
    }
    void Finish() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_taken{false};
    std::thread m_thread;
};

}  // namespace

TEST(NamedMutex, HolderInAnotherProcessBlocksUntilItReleases) {
    const std::string name = UniqueName("release");
    ChildProcess holder([&] {
        std::unique_ptr<NamedMutex> mutex(NamedMutex::Create(name.c_str()));
        if (!mutex) return 2;
        mutex->Lock();
        ChildProcess::Signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        mutex->Unlock();
        return 0;
    });
    ASSERT_TRUE(holder.WaitSignal(5000));
    std::unique_ptr<NamedMutex> mutex(NamedMutex::Create(name.c_str()));
    ASSERT_NE(mutex, nullptr);
    LockAttempt attempt(*mutex);
    EXPECT_FALSE(attempt.TakenWithin(50)) << "taken while another process holds it";
    EXPECT_TRUE(attempt.TakenWithin(10000));
    EXPECT_EQ(holder.Wait(), 0);
}

TEST(NamedMutex, HolderKilledWithSigkillDoesNotBlockOthers) {
    const std::string name = UniqueName("killed");
    ChildProcess holder([&] {
        std::unique_ptr<NamedMutex> mutex(NamedMutex::Create(name.c_str()));
        if (!mutex) return 2;
        mutex->Lock();
        ChildProcess::Signal();
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    ASSERT_TRUE(holder.WaitSignal(5000));
    std::unique_ptr<NamedMutex> mutex(NamedMutex::Create(name.c_str()));
    ASSERT_NE(mutex, nullptr);
    LockAttempt attempt(*mutex);
    EXPECT_FALSE(attempt.TakenWithin(50));
    holder.Kill();
    EXPECT_EQ(holder.Wait(), -1);
    EXPECT_TRUE(attempt.TakenWithin(10000)) << "abandoned lock not taken over";
}

TEST(NamedMutex, RecursiveInOwningThreadExclusiveToOthers) {
    const std::string name = UniqueName("recursive");
    std::unique_ptr<NamedMutex> mutex(NamedMutex::Create(name.c_str()));
    ASSERT_NE(mutex, nullptr);
    mutex->Lock();
    mutex->Lock();  // must not deadlock
    mutex->Unlock();
    {
        LockAttempt attempt(*mutex);
        EXPECT_FALSE(attempt.TakenWithin(50)) << "one Unlock of two released it";
        mutex->Unlock();
        EXPECT_TRUE(attempt.TakenWithin(10000));
    }
    // Another object of the same name in this process is another holder.
    std::unique_ptr<NamedMutex> second(NamedMutex::Create(name.c_str()));
    ASSERT_NE(second, nullptr);
    mutex->Lock();
    LockAttempt attempt(*second);
    EXPECT_FALSE(attempt.TakenWithin(50));
    mutex->Unlock();
    EXPECT_TRUE(attempt.TakenWithin(10000));
}

// The slot list drops its lock object at unload, whether or not it is held:
// a lock held at that moment must not stay taken.
TEST(NamedMutex, DroppingAHeldLockReleasesIt) {
    const std::string name = UniqueName("dropped");
    std::unique_ptr<NamedMutex> held(NamedMutex::Create(name.c_str()));
    std::unique_ptr<NamedMutex> other(NamedMutex::Create(name.c_str()));
    ASSERT_NE(held, nullptr);
    ASSERT_NE(other, nullptr);
    held->Lock();
    held->Lock();
    LockAttempt attempt(*other);
    EXPECT_FALSE(attempt.TakenWithin(50));
    held.reset();
    EXPECT_TRUE(attempt.TakenWithin(10000)) << "the lock stayed taken after its object went";
}

TEST(NamedMutex, ForkedChildDoesNotShareItsParentsLock) {
#ifdef _WIN32
    GTEST_SKIP() << "children are not forked here";
#endif
    const std::string name = UniqueName("fork");
    std::unique_ptr<NamedMutex> mutex(NamedMutex::Create(name.c_str()));
    ASSERT_NE(mutex, nullptr);
    mutex->Lock();
    // The child inherits the object; its Lock must wait for the parent.
    ChildProcess child([&] {
        ChildProcess::Signal();
        mutex->Lock();
        ChildProcess::Signal();
        mutex->Unlock();
        return 0;
    });
    ASSERT_TRUE(child.WaitSignal(5000));
    EXPECT_FALSE(child.WaitSignal(100)) << "child took the lock its parent holds";
    mutex->Unlock();
    EXPECT_TRUE(child.WaitSignal(10000));
    EXPECT_EQ(child.Wait(), 0);
}

#ifndef _WIN32
#include <filesystem>

#include "platform/posix/UserDir.h"
#include "tests/support/TestStore.h"

// The lock file lives in a directory others could have prepared a link in
// only if it were not private; even so, a link is never followed.
TEST(NamedMutex, LockFileLinkIsNotFollowed) {
    const std::string name = UniqueName("link");
    const std::string dir = platform::posix::UserRuntimeDir();
    ASSERT_FALSE(dir.empty());
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string scratch = kavotest::MakeTempDir("kavotest-link");
    const fs::path target = fs::path(scratch) / "victim";
    const fs::path link = fs::path(dir) / (name + ".lock");
    fs::create_symlink(target, link);
    std::unique_ptr<NamedMutex> mutex(NamedMutex::Create(name.c_str()));
    EXPECT_EQ(mutex, nullptr);
    EXPECT_FALSE(fs::exists(target)) << "lock opened through the link";
    fs::remove(link);
    kavotest::RemoveTree(scratch);
}
#endif
