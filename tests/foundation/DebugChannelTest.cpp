// The debug channel: what a process sends reaches the listeners of the
// user, marked with the sender's process id.
#include <gtest/gtest.h>

#include <string>

#include "platform/DebugChannel.h"
#include "tests/support/Os.h"
#include "tests/support/TraceCapture.h"

using kavotest::TraceCapture;

TEST(DebugChannel, ListenersSeeSendersWithTheirPids) {
    TraceCapture everyone(true);
    TraceCapture own;
    const unsigned long self = kavotest::CurrentPid();
    const std::string mine = "parent trace " + std::to_string(self);

    kavotest::ChildProcess child([] {
        platform::DebugOutput("child trace");
        return 0;
    });
    ASSERT_EQ(child.Wait(), 0);
    platform::DebugOutput(mine.c_str());

    bool sawChild = false, sawMine = false;
    for (const TraceCapture::Trace &t : everyone.All()) {
        if (t.text == "child trace") {
            sawChild = true;
            EXPECT_NE(t.pid, self);
        } else if (t.text == mine) {
            sawMine = true;
            EXPECT_EQ(t.pid, self);
        }
    }
    EXPECT_TRUE(sawChild);
    EXPECT_TRUE(sawMine);
    // A listener of one process gets nothing from others.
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
