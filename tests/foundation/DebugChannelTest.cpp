// The debug channel: what a process sends reaches the listeners of the
// user, marked with the sender's process id.
#include <gtest/gtest.h>

#include <string>

#include "platform/DebugChannel.h"
#include "tests/support/Os.h"
#include "tests/support/TraceCapture.h"

using kavotest::TraceCapture;

// Each test listens through one capture at a time: on Windows the debug
// channel has one reader.
TEST(DebugChannel, TracesCarryTheSendersPid) {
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
