// The debug channel: what a process sends reaches the listeners of the
// user, marked with the sender's process id.
#include <gtest/gtest.h>

#include <string>

#include "platform/DebugChannel.h"
#include "tests/support/Os.h"
#include "tests/support/TraceCapture.h"

using kavotest::TraceCapture;

TEST(DebugChannel, ListenersSeeSendersWithTheirPids) {
    const unsigned long self = kavotest::CurrentPid();
    const std::string mine = "parent trace " + std::to_string(self);
    // Started before any listening thread runs: see ChildProcess.
    kavotest::ChildProcess child(
        [] {
            platform::DebugOutput("child trace");
            return 0;
        },
        true);
    platform::DebugListener ofChild(child.Pid());
    TraceCapture everyone(true);
    TraceCapture own;
    child.Release();
    ASSERT_EQ(child.Wait(), 0);
    platform::DebugOutput(mine.c_str());

    std::string text;
    unsigned long pid = 0;
    ASSERT_TRUE(ofChild.Receive(text, pid, 5000));
    EXPECT_EQ(text, "child trace");
    EXPECT_EQ(pid, child.Pid());
    EXPECT_FALSE(ofChild.Receive(text, pid, 0)) << "only the child's traces";

    bool sawChild = false, sawMine = false;
    for (const TraceCapture::Trace &t : everyone.All()) {
        sawChild = sawChild || (t.text == "child trace" && t.pid == child.Pid());
        sawMine = sawMine || (t.text == mine && t.pid == self);
    }
    EXPECT_TRUE(sawChild);
    EXPECT_TRUE(sawMine);
    EXPECT_EQ(own.Count("child trace"), 0u);
    EXPECT_EQ(own.Count(mine), 1u);
}

TEST(DebugChannel, BurstLargerThanTheQueueArrivesWhole) {
    TraceCapture capture;
    for (int i = 0; i < 500; ++i) platform::DebugOutput(("burst " + std::to_string(i)).c_str());
    std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 500u);
    EXPECT_EQ(texts.front(), "burst 0");
    EXPECT_EQ(texts.back(), "burst 499");
}
