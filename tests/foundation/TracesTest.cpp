// What the slot list and card opening write to the debug channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "tests/support/Os.h"
#include "tests/support/TestStore.h"
#include "tests/support/TraceCapture.h"
#include "token/DeviceList.h"

using kavotest::TraceCapture;
using Texts = std::vector<std::string>;

TEST(Traces, RefreshTracesEachOperationOnEntry) {
    kavotest::TestStore store;
    TraceCapture capture;
    unsigned int count = 0;
    ASSERT_EQ(GetCardCount(&count), KEY_OK);
    // The first call constructs the one object; the list is still empty,
    // so only the token found in pass 2 is updated.
    EXPECT_EQ(capture.Texts(),
              (Texts{"CDeviceList", "GetSlotListCout", "RefreshSlotsArray", "UpdateSlotSession"}));
    capture.Clear();
    ASSERT_EQ(GetCardCount(&count), KEY_OK);
    EXPECT_EQ(capture.Texts(), (Texts{"GetSlotListCout", "RefreshSlotsArray", "UpdateSlotSession",
                                      "UpdateSlotSession"}));
}

TEST(Traces, OpeningByLabelTracesTheLabel) {
    kavotest::TestStore store;
    unsigned int count = 0;
    ASSERT_EQ(GetCardCount(&count), KEY_OK);
    TraceCapture capture;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenSpecCard(&card, "KAVO TEST"), KEY_OK);
    EXPECT_EQ(capture.Texts(), (Texts{"OpenSlotByLabel", "RefreshSlotsArray", "UpdateSlotSession",
                                      "UpdateSlotSession", "FindSlotArrayByLabel\r\n",
                                      "pszLabel = KAVO TEST,\r\n"}));
}

// The label line is built in 128 bytes: a longer label is cut, and the
// line keeps its ending.
TEST(Traces, OverlongLabelLineIsCutSafely) {
    kavotest::TestStore store;
    TraceCapture capture;
    const std::string label(300, 'L');
    SlotEntry *entry = nullptr;
    EXPECT_EQ(GetDeviceList()->FindSlotArrayByLabel(&entry, label.c_str()), KEY_ERR_NO_KEY);
    std::string line;
    for (const std::string &t : capture.Texts()) {
        if (t.compare(0, 11, "pszLabel = ") == 0) line = t;
    }
    EXPECT_EQ(line, "pszLabel = " + std::string(113, 'L') + ",\r\n");
    EXPECT_EQ(line.size(), 127u);
}

TEST(Traces, CardOpeningOperations) {
    kavotest::TestStore store;
    unsigned int count = 0;
    ASSERT_EQ(GetCardCount(&count), KEY_OK);
    TraceCapture capture;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCardByIndex(&card, 0), KEY_OK);
    EXPECT_EQ(capture.Texts(), (Texts{"OpenSlot", "RefreshSlotsArray", "UpdateSlotSession",
                                      "UpdateSlotSession", "FindSlotArrayBySlotIndex"}));
    capture.Clear();
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    EXPECT_EQ(capture.Texts(), (Texts{"OpenSlotByLabel", "RefreshSlotsArray", "UpdateSlotSession",
                                      "UpdateSlotSession", "FindSlotArray"}));
}

TEST(Traces, DestructionAtProcessEnd) {
    kavotest::TestStore store;
    kavotest::ChildProcess child(
        [] {
            unsigned int count = 0;
            GetCardCount(&count);
            std::exit(0);  // runs the library's destructor as a normal end does
            return 0;
        },
        true);
    // Listening starts after the fork and before the child runs.
    TraceCapture everyone(true);
    child.Release();
    ASSERT_EQ(child.Wait(), 0);
    Texts texts;
    for (const TraceCapture::Trace &t : everyone.All()) {
        if (t.pid == child.Pid()) texts.push_back(t.text);
    }
    EXPECT_EQ(texts, (Texts{"CDeviceList", "GetSlotListCout", "RefreshSlotsArray",
                            "UpdateSlotSession", "~~~CDeviceList", "FreeSlotsArray"}));
}
