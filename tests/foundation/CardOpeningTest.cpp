// Opening cards: the token choice, handles, slot sessions and the layer's
// session operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "tests/support/ScriptedPrompt.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "tests/support/TraceCapture.h"
#include "token/DeviceList.h"

using kavotest::ScriptedPrompt;
using kavotest::TestStore;
using kavotest::TestToken;

namespace {

// Sets slot and label alone; the other fields keep the defaults of TestToken.
TestToken Token(CK_SLOT_ID slot, const std::string &label) {
    TestToken t;
    t.slot = slot;
    t.label = label;
    return t;
}

// A CardHandle points to a SlotEntry of its own, so the tests can look inside the handle without
// another library call.
const SlotEntry &Entry(CardHandle card) { return *reinterpret_cast<const SlotEntry *>(card); }

// A non-null pattern that is never dereferenced. A failed opening has to replace it with null,
// which a handle starting as null could not show.
CardHandle Unset() { return reinterpret_cast<CardHandle>(static_cast<uintptr_t>(0x5A5A)); }

}  // namespace

TEST(CardOpening, OnlyTokenOpensWithoutAPrompt) {
    TestStore store;
    ScriptedPrompt prompt;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(prompt.TokenDialogsShown(), 0);
    // This is the entry in the device list itself, for comparison with the caller's handle.
    SlotEntry *entry = nullptr;
    ASSERT_EQ(GetDeviceList()->FindSlotArray(&entry), KEY_OK);
    // The handle is a copy of the entry, not the entry.
    EXPECT_NE(static_cast<const void *>(&Entry(card)), static_cast<const void *>(entry));
    // Equal in every byte at this moment; later changes to the list's entry do not reach the
    // handle.
    EXPECT_EQ(std::memcmp(&Entry(card), entry, sizeof(SlotEntry)), 0);
    EXPECT_EQ(Entry(card).slotId, 1u);
    EXPECT_NE(Entry(card).hSession, 0u);
    EXPECT_STREQ(GetLastErrorMsg(), "Operation Success!");
}

TEST(CardOpening, SeveralTokensAskTheUser) {
    TestStore store({Token(1, "ONE"), Token(2, "TWO")});
    // A script sets what the prompt will answer, shown tells whether a dialog is expected at all,
    // and slot counts only where the opening succeeds. Every way of not choosing a known token, a
    // failing prompt included, ends as LAYER_ERR_CANCELLED.
    const struct {
        const char *name;
        void (*script)(ScriptedPrompt &);
        bool shown;
        int rc;
        CK_SLOT_ID slot;
    } cases[] = {
        // Rows in slot-list order: the token found last comes first.
        {"second row", [](ScriptedPrompt &p) { p.ChooseRow(1); }, true, KEY_OK, 1},
        {"first row", [](ScriptedPrompt &p) { p.ChooseRow(0); }, true, KEY_OK, 2},
        {"cancel", [](ScriptedPrompt &p) { p.CancelToken(); }, true, LAYER_ERR_CANCELLED, 0},
        {"OK with no row selected", [](ScriptedPrompt &p) { p.ChooseRow(-1); }, true,
         LAYER_ERR_CANCELLED, 0},
        {"dialog cannot be created", [](ScriptedPrompt &p) { p.FailToken(); }, false,
         LAYER_ERR_CANCELLED, 0},
        {"prompt fails with an exception", [](ScriptedPrompt &p) { p.ThrowToken(); }, false,
         LAYER_ERR_CANCELLED, 0},
        {"serial of no token", [](ScriptedPrompt &p) { p.ChooseSerial("GONE0000GONE0000"); }, true,
         LAYER_ERR_CANCELLED, 0},
        {"empty serial", [](ScriptedPrompt &p) { p.ChooseSerial(""); }, true, LAYER_ERR_CANCELLED,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the count of dialogs and the scripted answer do not carry
        // over.
        ScriptedPrompt prompt;
        c.script(prompt);
        CardHandle card = Unset();
        EXPECT_EQ(OpenCard(&card), c.rc);
        EXPECT_EQ(prompt.TokenDialogsShown(), c.shown ? 1 : 0);
        if (c.shown) {
            // The list is in reverse slot order, so row 0 is "TWO" in slot 2 and row 1 is "ONE" in
            // slot 1.
            EXPECT_EQ(prompt.TokenRows(), (std::vector<std::string>{"TWO", "ONE"}));
        }
        if (c.rc == KEY_OK) {
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(Entry(card).slotId, c.slot);
        } else {
            // The pattern from Unset must be gone, so that a caller who ignores the result holds
            // null and not a stray pointer.
            EXPECT_EQ(card, nullptr);
            EXPECT_EQ(GetDeviceList()->GetLayerError(), c.rc);
        }
    }
}

// The prompt's answer is matched by serial and not by row. With equal serials the search stops at
// the first entry in list order, slot 2, whichever row the user picked.
TEST(CardOpening, TokensSharingASerialOpenTheFirstInTheList) {
    TestToken one = Token(1, "ONE"), two = Token(2, "TWO");
    one.serial = two.serial = "SAME000000000001";
    TestStore store({one, two});
    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        ScriptedPrompt prompt;
        prompt.ChooseRow(row);
        CardHandle card = nullptr;
        ASSERT_EQ(OpenCard(&card), KEY_OK);
        EXPECT_EQ(Entry(card).slotId, 2u);
    }
}

// No ScriptedPrompt is made here, so with two tokens there is nobody to ask. The result is the
// same as a cancelled dialog, not an error of its own.
TEST(CardOpening, NoPromptAvailableIsACancel) {
    TestStore store({Token(1, "ONE"), Token(2, "TWO")});
    CardHandle card = Unset();
    EXPECT_EQ(OpenCard(&card), LAYER_ERR_CANCELLED);
    EXPECT_EQ(card, nullptr);
    EXPECT_STREQ(GetLastErrorMsg(), "Please check pkcs#11 CKR_XXXX");
}

TEST(CardOpening, LabelPicksTheTokenWithoutAPrompt) {
    TestStore store({Token(1, "ONE"), Token(2, "TWO")});
    ScriptedPrompt prompt;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenSpecCard(&card, "ONE"), KEY_OK);
    EXPECT_EQ(Entry(card).slotId, 1u);
    card = Unset();
    // An unknown label does not fall back to asking the user: it counts as no key, even though two
    // tokens are present.
    EXPECT_EQ(OpenSpecCard(&card, "THREE"), KEY_ERR_NO_KEY);
    EXPECT_EQ(card, nullptr);
    EXPECT_STREQ(GetLastErrorMsg(), "No USB Key!");
    EXPECT_EQ(prompt.TokenDialogsShown(), 0);
    // No label: as OpenCard.
    prompt.ChooseRow(0);
    // A null label puts the choice back to the user, and row 0 is slot 2 again.
    ASSERT_EQ(OpenSpecCard(&card, nullptr), KEY_OK);
    EXPECT_EQ(prompt.TokenDialogsShown(), 1);
    EXPECT_EQ(Entry(card).slotId, 2u);
}

// The two handles are separate copies, so the pointers differ, but both carry the one slot session
// kept in the list's entry. Whatever changes that session, such as a login, therefore touches
// both.
TEST(CardOpening, HandlesOfOneTokenShareItsSlotSession) {
    TestStore store;
    CardHandle a = nullptr, b = nullptr;
    ASSERT_EQ(OpenCard(&a), KEY_OK);
    ASSERT_EQ(OpenCardByIndex(&b, 0), KEY_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(Entry(a).slotId, Entry(b).slotId);
    EXPECT_EQ(Entry(a).hSession, Entry(b).hSession);
}

TEST(CardOpening, ClosedCardStaysUsable) {
    TestStore store;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    // A copy by value, taken before CloseCard, so that any change to the memory behind the handle
    // can be seen.
    const SlotEntry before = Entry(card);
    // CloseCard neither frees nor clears the handle, and null is accepted too. The entry still
    // holds its slot and session, so a working session can be opened from it afterwards.
    EXPECT_EQ(CloseCard(card), KEY_OK);
    EXPECT_EQ(CloseCard(nullptr), KEY_OK);
    EXPECT_EQ(std::memcmp(&Entry(card), &before, sizeof before), 0);
    CK_SESSION_HANDLE session = 0;
    CDeviceList &devices = *GetDeviceList();
    EXPECT_EQ(devices.OpenSession(&session, &Entry(card)), KEY_OK);
    EXPECT_EQ(devices.CloseSession(session), KEY_OK);
}

TEST(CardOpening, NullOutputIsRecorded) {
    TestStore store;
    const struct {
        const char *name;
        int (*open)();
    } cases[] = {
        {"OpenCard", [] { return OpenCard(nullptr); }},
        {"OpenSpecCard", [] { return OpenSpecCard(nullptr, "KAVO TEST"); }},
        {"OpenCardByIndex", [] { return OpenCardByIndex(nullptr, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a clean state, so the KEY_ERR_PARAM read afterwards can only come from this
        // call.
        GetDeviceList()->SetLayerError(KEY_OK);
        EXPECT_EQ(c.open(), KEY_ERR_PARAM);
        EXPECT_EQ(GetDeviceList()->GetLayerError(), KEY_ERR_PARAM);
    }
    // The reverse check: an earlier error is planted and has to survive, since GetCardCount
    // returns KEY_ERR_PARAM without recording it.
    GetDeviceList()->SetLayerError(KEY_ERR_NO_KEY);
    EXPECT_EQ(GetCardCount(nullptr), KEY_ERR_PARAM);
    EXPECT_EQ(GetDeviceList()->GetLayerError(), KEY_ERR_NO_KEY) << "GetCardCount records nothing";
}

// Token initialisation closes the slot session; the next opening gives the
// entry a new one.
TEST(CardOpening, ClosedSlotSessionIsReopened) {
    TestStore store;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    CDeviceList &devices = *GetDeviceList();
    SlotEntry *entry = nullptr;
    ASSERT_EQ(devices.FindSlotArray(&entry), KEY_OK);
    // Does by hand what an initialisation leaves behind: the session is closed in the module and
    // hSession is 0, the value that stands for no session. Both steps are needed, because the next
    // opening goes by the field.
    ASSERT_EQ(devices.Functions()->C_CloseSession(entry->hSession), CKR_OK);
    entry->hSession = 0;

    kavotest::TraceCapture capture;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    EXPECT_NE(entry->hSession, 0u);
    // The handle is copied after the reopening, so it carries the new session.
    EXPECT_EQ(Entry(card).hSession, entry->hSession);
    EXPECT_EQ(capture.Count("OpenTokenSession"), 1u);
    CK_SESSION_INFO info;
    // Asks the module itself, since a nonzero number in the entry does not prove that the session
    // is alive.
    EXPECT_EQ(devices.Functions()->C_GetSessionInfo(entry->hSession, &info), CKR_OK);

    // A failure to reopen it is the opening's result.
    ASSERT_EQ(devices.Functions()->C_CloseSession(entry->hSession), CKR_OK);
    entry->hSession = 0;
    kavotest::SoftTokenControl control;
    // With the field at 0 again, the next opening must call C_OpenSession and runs into this
    // fault. Its code is handed up unchanged and recorded, and the caller gets null.
    control.SetFault("C_OpenSession", CKR_SESSION_COUNT, true);
    card = Unset();
    EXPECT_EQ(OpenCard(&card), static_cast<int>(CKR_SESSION_COUNT));
    EXPECT_EQ(card, nullptr);
    EXPECT_EQ(devices.GetLayerError(), static_cast<int>(CKR_SESSION_COUNT));
}

// Follows one handle through removal and return. The slot number in it stays usable, but the
// session number dies with the removal, and only a refresh that sees the slot empty makes the list
// drop it.
TEST(CardOpening, RemovedTokenHandle) {
    TestStore store;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    CDeviceList &devices = *GetDeviceList();
    CK_SESSION_HANDLE session = 0;

    store.SetPresent(1, false);
    int rc = devices.OpenSession(&session, &Entry(card));
    EXPECT_NE(rc, KEY_OK);
    // The standard's return codes are small numbers, so their top four bits are 0.
    EXPECT_EQ(rc & 0xF0000000, 0) << "the module's own code";

    // Back in its slot: working sessions open again, the handle's slot
    // session does not come back.
    store.SetPresent(1, true);
    // OpenSession goes by the slot and needs hSession only to be nonzero, not alive, so the old
    // handle works again once the token is back.
    ASSERT_EQ(devices.OpenSession(&session, &Entry(card)), KEY_OK);
    EXPECT_EQ(devices.CloseSession(session), KEY_OK);
    // -1 is no valid answer for either value, so it shows that a failed query leaves the outputs
    // alone.
    int who = -1, loggedIn = -1;
    EXPECT_NE(devices.GetSessionState(Entry(card).hSession, &who, &loggedIn), KEY_OK);
    EXPECT_EQ(who, -1);

    // No refresh ran while it was out: opening again gives the old entry.
    CardHandle stale = nullptr;
    // The opening does not test whether the stored session still lives: the entry is copied with
    // the dead session number in it.
    ASSERT_EQ(OpenCard(&stale), KEY_OK);
    EXPECT_EQ(Entry(stale).hSession, Entry(card).hSession);

    // After a refresh with the token out, a new slot session.
    store.SetPresent(1, false);
    unsigned int count = 0;
    // Counting the cards refreshes the list. It finds the slot empty and drops the entry, so the
    // next opening builds a new one with a new session.
    EXPECT_EQ(GetCardCount(&count), KEY_ERR_NO_KEY);
    store.SetPresent(1, true);
    CardHandle again = nullptr;
    ASSERT_EQ(OpenCard(&again), KEY_OK);
    EXPECT_NE(Entry(again).hSession, Entry(card).hSession);
    EXPECT_EQ(devices.GetSessionState(Entry(again).hSession, &who, &loggedIn), KEY_OK);
}

TEST(CardOpening, SessionStateFollowsTheLogin) {
    TestStore store;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    CDeviceList &devices = *GetDeviceList();
    CK_FUNCTION_LIST_PTR p11 = devices.Functions();
    const CK_SESSION_HANDLE h = Entry(card).hSession;
    // C_Login takes a pointer to non-const characters, while the test PINs are constants.
    auto pin = [](const char *text) {
        return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char *>(text));
    };
    // who is 3 for nobody, 1 for the user and 0 for the security officer, so 0 does not mean
    // logged out; loggedIn answers that.
    const struct {
        const char *name;
        CK_USER_TYPE user;  // logged in as; ~0: nobody
        const char *pin;
        int who;
        int loggedIn;
    } cases[] = {
        {"nobody", ~0UL, nullptr, 3, 0},
        {"user", CKU_USER, kavotest::kUserPin, 1, 1},
        {"security officer", CKU_SO, kavotest::kSoPin, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pin != nullptr) {
            ASSERT_EQ(p11->C_Login(h, c.user, pin(c.pin), std::strlen(c.pin)), CKR_OK);
        }
        int who = -1, loggedIn = -1;
        EXPECT_EQ(devices.GetSessionState(h, &who, &loggedIn), KEY_OK);
        EXPECT_EQ(who, c.who);
        EXPECT_EQ(loggedIn, c.loggedIn);
        if (c.pin != nullptr) {
            // PKCS#11 refuses a second user type while another is logged in, so each login has to
            // end before the next case.
            EXPECT_EQ(p11->C_Logout(h), CKR_OK);
        }
    }
}

TEST(CardOpening, SessionOperationChecks) {
    TestStore store;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    CDeviceList &devices = *GetDeviceList();
    // Copies with one field cleared each, so a refusal can be put down to that field; the card
    // itself stays intact.
    SlotEntry noSlot = Entry(card);
    noSlot.slotId = 0;
    SlotEntry noSession = Entry(card);
    noSession.hSession = 0;
    CK_SESSION_HANDLE session = 0;
    int who = 0, loggedIn = 0;
    // A null entry, slot 0 and session 0 all mean there is no connected token behind the handle,
    // hence KEY_ERR_CONNECT and not a parameter error.
    EXPECT_EQ(devices.OpenSession(&session, nullptr), KEY_ERR_CONNECT);
    EXPECT_EQ(devices.OpenSession(&session, &noSlot), KEY_ERR_CONNECT);
    EXPECT_EQ(devices.OpenSession(&session, &noSession), KEY_ERR_CONNECT);
    EXPECT_EQ(devices.GetLayerError(), KEY_ERR_CONNECT);
    // 0 is not a session, so both calls refuse it themselves.
    EXPECT_EQ(devices.CloseSession(0), KEY_ERR_PARAM);
    EXPECT_EQ(devices.GetSessionState(0, &who, &loggedIn), KEY_ERR_PARAM);
    EXPECT_EQ(devices.GetTokenInfo(1, nullptr), KEY_ERR_PARAM);
    // The last argument is the slot, and 0 is refused here as it is in an entry.
    EXPECT_EQ(devices.OpenTokenSession(&session, 0, 0), KEY_ERR_PARAM);
}

TEST(CardOpening, TokenSessionAfterClosingAllSessions) {
    TestStore store;
    CardHandle card = nullptr;
    ASSERT_EQ(OpenCard(&card), KEY_OK);
    CDeviceList &devices = *GetDeviceList();
    CK_FUNCTION_LIST_PTR p11 = devices.Functions();
    kavotest::SoftTokenControl control;
    CK_SESSION_INFO info;

    // The second argument, 1, asks to close all sessions of the slot first. If that step fails,
    // its code is returned and no new session is opened, as the count of 0 shows.
    control.SetFault("C_CloseAllSessions", CKR_DEVICE_ERROR, true);
    control.ResetRecord();
    CK_SESSION_HANDLE session = 0;
    EXPECT_EQ(devices.OpenTokenSession(&session, 1, 1), static_cast<int>(CKR_DEVICE_ERROR));
    EXPECT_EQ(control.CallCount("C_OpenSession"), 0u);

    // The fault was used up by the failed call, so the same request now goes through.
    ASSERT_EQ(devices.OpenTokenSession(&session, 1, 1), KEY_OK);
    ASSERT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_RW_SESSION, CKF_RW_SESSION);
    // Closing all sessions took the card's slot session with it, so a handle opened earlier now
    // holds a dead session number.
    EXPECT_NE(p11->C_GetSessionInfo(Entry(card).hSession, &info), CKR_OK) << "closed first";

    CK_SESSION_HANDLE other = 0;
    // With 0 as the second argument nothing is closed: the session opened just before has to live
    // on beside the new one.
    ASSERT_EQ(devices.OpenTokenSession(&other, 0, 1), KEY_OK);
    EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_OK) << "left open";
}
