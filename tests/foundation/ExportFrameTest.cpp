// The frame the exports run in: handle check, working session, recording
// of the result, closing, and exceptions kept inside.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "export/ExportFrame.h"
#include "kavokey_mp.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"

using kavo::CardCall;
using kavo::Record;
using kavo::Session;

namespace {

// Must differ from KEY_OK and from kStepFault, so that a check can tell a layer error left alone
// from one written during the call.
constexpr int kEarlier = 0x7E57;  // a layer error left by some earlier call
constexpr int kStepFault = static_cast<int>(CKR_DATA_INVALID);

// Uses EXPECT_EQ because gtest's ASSERT macros cannot be used in a function that returns a value;
// after a failed open the caller still gets a handle, possibly null. The tests construct their
// TestStore before calling this.
CardHandle OpenTheCard() {
    CardHandle card = nullptr;
    EXPECT_EQ(OpenCard(&card), KEY_OK);
    return card;
}

}  // namespace

TEST(ExportFrame, NullHandleTouchesNothing) {
    kavotest::TestStore store;
    // Both error places start at the marker. Record::Always is asked for on purpose: even then the
    // null handle's KEY_ERR_PARAM goes only to the return value, and neither place changes.
    GetDeviceList()->SetLayerError(kEarlier);
    LastError = kEarlier;
    bool ran = false;
    EXPECT_EQ(kavo::RunCardExport(nullptr, Session::Working, Record::Always,
                                  [&](CardCall &) {
                                      ran = true;
                                      return KEY_OK;
                                  }),
              KEY_ERR_PARAM);
    EXPECT_FALSE(ran);
    EXPECT_EQ(LastError, kEarlier);
    EXPECT_EQ(GetDeviceList()->GetLayerError(), kEarlier);
}

// What the layer's last error holds after the export, for each way of
// recording. Closing the working session never changes it.
TEST(ExportFrame, RecordingRules) {
    // Each row of the table gives one session mode, one recording mode and the step's result, with
    // the layer error expected afterwards. LastError has no column because it follows the step's
    // result in every row.
    kavotest::TestStore store;
    CardHandle card = OpenTheCard();
    kavotest::SoftTokenControl control;
    const struct {
        const char *name;
        Session session;
        Record record;
        int step;
        int layerAfter;
    } cases[] = {
        {"always, failure", Session::Working, Record::Always, kStepFault, kStepFault},
        {"always, success", Session::Working, Record::Always, KEY_OK, KEY_OK},
        {"on failure, failure", Session::Working, Record::OnFailure, kStepFault, kStepFault},
        // The last layer operation, opening the session, left KEY_OK.
        {"on failure, success", Session::Working, Record::OnFailure, KEY_OK, KEY_OK},
        {"left, failure", Session::Working, Record::Left, kStepFault, KEY_OK},
        {"no session, on failure, success", Session::None, Record::OnFailure, KEY_OK, kEarlier},
        {"no session, left, failure", Session::None, Record::Left, kStepFault, kEarlier},
        {"no session, always, success", Session::None, Record::Always, KEY_OK, KEY_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, since the one before leaves its own value: "left, failure" ends
        // with KEY_OK, while the next case expects kEarlier to have survived.
        GetDeviceList()->SetLayerError(kEarlier);
        // Clears the counts of the previous case, so the checks below see the calls of one export
        // only.
        control.ResetRecord();
        CK_SESSION_HANDLE used = 0;
        int rc = kavo::RunCardExport(card, c.session, c.record, [&](CardCall &call) {
            // With Session::None this yields 0, which is how the check on used tells the two modes
            // apart.
            used = call.WorkSession();
            return c.step;
        });
        EXPECT_EQ(rc, c.step);
        EXPECT_EQ(LastError, c.step);
        // In "left, failure" the return value and LastError are kStepFault, yet the layer error is
        // KEY_OK: opening the session replaced kEarlier, and the step's failure was not recorded
        // over it.
        EXPECT_EQ(GetDeviceList()->GetLayerError(), c.layerAfter);
        const bool working = c.session == Session::Working;
        EXPECT_EQ(used != 0, working);
        EXPECT_EQ(control.CallCount("C_OpenSession"), working ? 1u : 0u);
        EXPECT_EQ(control.CallCount("C_CloseSession"), working ? 1u : 0u);
    }
}

TEST(ExportFrame, FailingCloseIsNotReported) {
    kavotest::TestStore store;
    CardHandle card = OpenTheCard();
    kavotest::SoftTokenControl control;
    // The fault strikes after the step has returned. CKR_DEVICE_ERROR differs from kStepFault, so
    // it would show in either check below if the close overwrote the result.
    control.SetFault("C_CloseSession", CKR_DEVICE_ERROR, true);
    int rc = kavo::RunCardExport(card, Session::Working, Record::Always,
                                 [](CardCall &) { return kStepFault; });
    EXPECT_EQ(rc, kStepFault);
    EXPECT_EQ(GetDeviceList()->GetLayerError(), kStepFault);
}

TEST(ExportFrame, SessionThatCannotOpenSkipsTheSteps) {
    kavotest::TestStore store;
    CardHandle card = OpenTheCard();
    kavotest::SoftTokenControl control;
    // Comes after OpenTheCard, so that session calls made while opening the card cannot count in
    // the C_CloseSession check.
    control.ResetRecord();
    control.SetFault("C_OpenSession", CKR_SESSION_COUNT, true);
    bool ran = false;
    int rc = kavo::RunCardExport(card, Session::Working, Record::Always, [&](CardCall &) {
        ran = true;
        return KEY_OK;
    });
    // The token's own code becomes both the result and the recorded error. No session came into
    // being, so there is none to close.
    EXPECT_EQ(rc, static_cast<int>(CKR_SESSION_COUNT));
    EXPECT_FALSE(ran);
    EXPECT_EQ(GetDeviceList()->GetLayerError(), static_cast<int>(CKR_SESSION_COUNT));
    EXPECT_EQ(control.CallCount("C_CloseSession"), 0u);
}

TEST(ExportFrame, ExceptionsStayInside) {
    kavotest::TestStore store;
    CardHandle card = OpenTheCard();
    kavotest::SoftTokenControl control;
    const struct {
        const char *name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*raise)();
        int rc;
    } cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, static_cast<int>(CKR_HOST_MEMORY)},
        {"other", [] { throw std::runtime_error("x"); }, static_cast<int>(CKR_GENERAL_ERROR)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        control.ResetRecord();
        int rc =
            kavo::RunCardExport(card, Session::Working, Record::OnFailure, [&](CardCall &) -> int {
                c.raise();
                return KEY_OK;
            });
        EXPECT_EQ(rc, c.rc);
        // An exception counts as a failure under Record::OnFailure: std::bad_alloc is returned and
        // recorded as CKR_HOST_MEMORY, the std::runtime_error as CKR_GENERAL_ERROR.
        EXPECT_EQ(GetDeviceList()->GetLayerError(), c.rc);
        EXPECT_EQ(control.CallCount("C_CloseSession"), 1u) << "the session is still closed";
    }
}

TEST(ExportFrame, KeptSessionStaysOpen) {
    kavotest::TestStore store;
    CardHandle card = OpenTheCard();
    CK_SESSION_HANDLE kept = 0;
    int rc = kavo::RunCardExport(card, Session::Working, Record::OnFailure, [&](CardCall &call) {
        // KeepSession returns the handle and takes the session out of the frame's hands, so it
        // outlives the call.
        kept = call.KeepSession();
        return KEY_OK;
    });
    EXPECT_EQ(rc, KEY_OK);
    ASSERT_NE(kept, 0u);
    CK_SESSION_INFO info;
    // Asks the token itself: for a closed handle C_GetSessionInfo would answer with an error
    // instead of CKR_OK.
    EXPECT_EQ(GetDeviceList()->Functions()->C_GetSessionInfo(kept, &info), CKR_OK);
}

TEST(ExportFrame, ExportWithoutCard) {
    kavotest::TestStore store;
    GetDeviceList()->SetLayerError(kEarlier);
    // RunExport takes no card and opens no session, so nothing resets the layer error: a success
    // under OnFailure leaves kEarlier, and the failure below replaces it.
    EXPECT_EQ(kavo::RunExport(Record::OnFailure, [](CDeviceList &) { return KEY_OK; }), KEY_OK);
    EXPECT_EQ(GetDeviceList()->GetLayerError(), kEarlier);
    EXPECT_EQ(kavo::RunExport(Record::OnFailure, [](CDeviceList &) { return kStepFault; }),
              kStepFault);
    EXPECT_EQ(GetDeviceList()->GetLayerError(), kStepFault);
}

// Threads in the library at once each get their own call's result back,
// including the layer operations' results inside the call: one thread's
// failures never show in another's successful calls, nor its successes
// hide another's failure. The layer's last error is still the process's.
TEST(ExportFrame, ThreadsCallingAtOnceEachGetTheirOwnResult) {
    kavotest::TestStore store;
    CardHandle card = OpenTheCard();
    ASSERT_NE(card, nullptr);
    const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The threads only count mismatches; the one assertion on the count runs after all of them
    // have been joined.
    std::atomic<int> wrong{0};
    auto failing = [&] {
        for (int i = 0; i < 300; ++i) {
            if (ImportSymKey(card, 4, key, sizeof key) != KEY_ERR_PARAM) ++wrong;
            // Two different errors alternate in one thread, so a result carried over from the
            // preceding call would be noticed as well.
            if (IsUserPINVerified(card) != KEY_ERR_NOT_LOGIN) ++wrong;
        }
    };
    auto succeeding = [&] {
        for (int i = 0; i < 300; ++i) {
            // Label and length start afresh in each round; otherwise a call that wrote nothing
            // could pass on the text of an earlier round.
            char label[64] = {};
            unsigned int len = sizeof label;
            if (GetKavoKeyParam(card, KAVO_PARAM_LABEL, label, &len, 0) != KEY_OK ||
                std::string(label) != "KAVO TEST")
                ++wrong;
        }
    };
    // The lambdas refer to locals of this test, so all four threads must be joined before it
    // returns. Together they make 1800 calls: 600 from each failing thread and 300 from each
    // succeeding one.
    std::thread a(failing), b(succeeding), c(failing), d(succeeding);
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(wrong.load(), 0);
    // Which thread recorded last is a matter of timing, so any of the three results is accepted.
    const int recorded = GetDeviceList()->GetLayerError();
    EXPECT_TRUE(recorded == KEY_OK || recorded == KEY_ERR_PARAM || recorded == KEY_ERR_NOT_LOGIN)
        << recorded;
}
