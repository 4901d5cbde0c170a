// ChangePIN and UnLock: the PIN changes, their failures and what the layer
// records.
#include "tests/login/LoginFixture.h"

namespace logintest {
namespace {

using kavotest::kSoPin;
using kavotest::kUserPin;

// Session openings that the injected fault made fail: 1 for C_OpenSession.
unsigned long FailedOpens(const char *faultFunction) {
    // The null test comes first because building a std::string from a null pointer is undefined. A
    // refused open still counts as a call but has no session to close, so callers add this 1 to
    // the closes: with n closes, n + 1 opens are expected.
    return faultFunction != nullptr && std::string(faultFunction) == "C_OpenSession" ? 1 : 0;
}

// Runs each change twice over: through the return value and call counts, then by trying the old
// and new PIN against the token.
TEST_F(LoginTest, ChangePinReplacesTheOwnersPin) {
    struct Case {
        const char *what;
        int pinType;
        std::string oldPin;
        std::string newPin;
        Who after;
    };
    const Case cases[] = {
        {"user PIN", PIN_TYPE_USER, kUserPin, "user-2", Who::User},
        {"SO PIN", PIN_TYPE_SO, kSoPin, "so-pin-2", Who::SecurityOfficer},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Plants an error beforehand, so the KEY_OK read after the change proves that success
        // overwrites the recorded error and does not merely leave it alone.
        GetDeviceList()->SetLayerError(KEY_ERR_PARAM);
        m_control->ResetRecord();
        EXPECT_EQ(Change(c.pinType, c.oldPin, c.newPin), KEY_OK);
        EXPECT_EQ(LayerError(), KEY_OK);
        // The login made for the change stays in force; the sessions opened
        // for it are closed.
        EXPECT_EQ(LoggedIn(), c.after);
        EXPECT_EQ(m_control->CallCount("C_SetPIN"), 1u);
        EXPECT_EQ(m_control->CallCount("C_OpenSession"), m_control->CallCount("C_CloseSession"));

        ASSERT_EQ(ResetPIN(m_card), KEY_OK);
        // A KEY_OK from the change alone would not show that the PIN was stored. The old PIN has
        // to fail and the new one has to pass.
        EXPECT_EQ(Verify(c.pinType, c.oldPin), static_cast<int>(CKR_PIN_INCORRECT));
        EXPECT_EQ(Verify(c.pinType, c.newPin), KEY_OK);
        ASSERT_EQ(ResetPIN(m_card), KEY_OK);
    }
}

TEST_F(LoginTest, ChangePinFailuresAreTheModulesCodeAndRecorded) {
    struct Case {
        const char *what;
        int pinType;
        const char *faultFunction;  // null: none
        std::string oldPin;
        int result;
        unsigned long setPinCalls;
    };
    // The last column tells how far the change got: 0 when it stops at the login or the session
    // opening, 1 when C_SetPIN itself is reached and fails.
    const Case cases[] = {
        {"wrong old user PIN", PIN_TYPE_USER, nullptr, "000000",
         static_cast<int>(CKR_PIN_INCORRECT), 0},
        {"wrong old SO PIN", PIN_TYPE_SO, nullptr, "00000000", static_cast<int>(CKR_PIN_INCORRECT),
         0},
        {"C_SetPIN fails", PIN_TYPE_USER, "C_SetPIN", kUserPin, static_cast<int>(CKR_DEVICE_ERROR),
         1},
        {"working session cannot be opened", PIN_TYPE_SO, "C_OpenSession", kSoPin,
         static_cast<int>(CKR_DEVICE_ERROR), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.faultFunction != nullptr)
            m_control->SetFault(c.faultFunction, CKR_DEVICE_ERROR, true);
        m_control->ResetRecord();
        // Since no row may change a PIN, later rows can still rely on the original ones, as the
        // C_SetPIN row does with kUserPin after the wrong-PIN rows.
        EXPECT_EQ(Change(c.pinType, c.oldPin, "new-pin-1"), c.result);
        EXPECT_EQ(LayerError(), c.result);
        EXPECT_EQ(m_control->CallCount("C_SetPIN"), c.setPinCalls);
        EXPECT_EQ(m_control->CallCount("C_OpenSession"),
                  m_control->CallCount("C_CloseSession") + FailedOpens(c.faultFunction))
            << "every session opened is closed";
    }
    // Both PINs are what they were.
    EXPECT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK);
    EXPECT_EQ(Verify(PIN_TYPE_SO, kSoPin), KEY_OK);
}

TEST_F(LoginTest, ChangePinChecksTheCardBeforeTheType) {
    // A reachable card: the working session opens and closes, then the
    // type is refused.
    for (int badType : {0, 3}) {
        SCOPED_TRACE(badType);
        m_control->ResetRecord();
        EXPECT_EQ(Change(badType, kUserPin, "new-pin-1"), KEY_ERR_PARAM);
        EXPECT_EQ(LayerError(), KEY_ERR_PARAM);
        // One open, one close and no login place the refusal of the type after the session opening
        // but before any PIN is used.
        EXPECT_EQ(m_control->CallCount("C_OpenSession"), 1u);
        EXPECT_EQ(m_control->CallCount("C_CloseSession"), 1u);
        EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
        EXPECT_EQ(m_control->CallCount("C_SetPIN"), 0u);
    }
    // A handle whose slot is 0 is refused before anything reaches the token.
    SlotEntry noSlot = Entry();
    // The entry is a local copy, so zeroing its slot leaves the one behind m_card usable for the
    // calls below.
    noSlot.slotId = 0;
    m_control->ResetRecord();
    // Type 3 is bad as well, so getting KEY_ERR_CONNECT and not KEY_ERR_PARAM shows that the card
    // check wins when both are wrong.
    EXPECT_EQ(ChangePIN(reinterpret_cast<CardHandle>(&noSlot), 3, Bytes(kUserPin), 6,
                        Bytes("new-pin-1"), 9),
              KEY_ERR_CONNECT);
    EXPECT_EQ(LayerError(), KEY_ERR_CONNECT);
    EXPECT_TRUE(m_control->CallLog().empty());

    // Lengths that cannot be handed on are refused like a bad type.
    EXPECT_EQ(ChangePIN(m_card, PIN_TYPE_USER, Bytes(kUserPin), -6, Bytes("x"), 1), KEY_ERR_PARAM);
    // A null new PIN is paired with a length of 4, so the pointer is at fault here and not the
    // length.
    EXPECT_EQ(ChangePIN(m_card, PIN_TYPE_USER, Bytes(kUserPin), 6, nullptr, 4), KEY_ERR_PARAM);
    EXPECT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK);
}

TEST_F(LoginTest, UnLockFailuresAreReportedAndLeaveNobodyLoggedIn) {
    struct Case {
        const char *what;
        const char *faultFunction;  // null: none
        std::string soPin;
        int result;
    };
    const Case cases[] = {
        {"wrong SO PIN", nullptr, "00000000", static_cast<int>(CKR_PIN_INCORRECT)},
        {"C_InitPIN fails", "C_InitPIN", kSoPin, static_cast<int>(CKR_DEVICE_ERROR)},
        {"no session on the slot", "C_OpenSession", kSoPin, static_cast<int>(CKR_DEVICE_ERROR)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts with the user logged in; otherwise the LoggedIn check below could not
        // tell a login that was dropped from one that never existed.
        ASSERT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK);
        if (c.faultFunction != nullptr)
            m_control->SetFault(c.faultFunction, CKR_DEVICE_ERROR, true);
        // Reset only after Verify, so that the counts below cover UnLock alone.
        m_control->ResetRecord();
        EXPECT_EQ(Unlock(c.soPin, "new-user"), c.result);
        EXPECT_EQ(LayerError(), c.result);
        EXPECT_EQ(m_control->CallCount("C_OpenSession"),
                  m_control->CallCount("C_CloseSession") + FailedOpens(c.faultFunction))
            << "every session opened is closed";
        // Without a session nothing was tried: the user's login stays.
        EXPECT_EQ(LoggedIn(), FailedOpens(c.faultFunction) ? Who::User : Who::Nobody);
        // This has to follow the LoggedIn check, because a successful Verify logs the user in and
        // would hide what UnLock left behind.
        EXPECT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK) << "the user PIN is unchanged";
    }

    // The slot ID is checked by the session opening inside.
    SlotEntry noSlot = Entry();
    noSlot.slotId = 0;
    // The same zero slot gives KEY_ERR_PARAM here but KEY_ERR_CONNECT from ChangePIN, so the two
    // codes are not interchangeable.
    EXPECT_EQ(UnLock(reinterpret_cast<CardHandle>(&noSlot), Bytes(kSoPin), 8, Bytes("x"), 1),
              KEY_ERR_PARAM);
    EXPECT_EQ(UnLock(m_card, Bytes(kSoPin), -1, Bytes("x"), 1), KEY_ERR_PARAM);
    EXPECT_EQ(UnLock(m_card, Bytes(kSoPin), 8, nullptr, 1), KEY_ERR_PARAM);
    EXPECT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK);
}

}  // namespace
}  // namespace logintest
