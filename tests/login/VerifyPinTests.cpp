// VerifyPIN, ResetPIN, IsUserPINVerified and the cached security officer
// PIN, against the soft token.
#include <cstring>
#include <functional>

#include "login/CachedPin.h"
#include "tests/login/LoginFixture.h"

namespace logintest {
namespace {

using kavotest::kSoPin;
using kavotest::kUserPin;

// Uses the cache's own length, so a zero byte in a PIN would be compared and not taken for its
// end.
std::string CachedPinText() {
    return std::string(reinterpret_cast<const char *>(CachedPinData()),
                       static_cast<size_t>(CachedPinLength()));
}

// Every byte of the cache past its length is zero.
bool CacheTailIsZero() {
    const unsigned char *data = CachedPinData();
    // With "wrong" cached the scan runs from byte 5 to the end of the capacity. With a full cache
    // it checks nothing and the answer is true.
    for (int i = CachedPinLength(); i < kCachedPinCapacity; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

TEST_F(LoginTest, VerifyPinLogsInTheGivenUserOrNobody) {
    struct Case {
        const char *what;
        Who before;
        int pinType;
        std::string pin;
        int result;
        Who after;
    };
    // The rows with a wrong PIN end with nobody logged in although someone was before: the old
    // login is given up first and does not come back when the new one fails.
    const Case cases[] = {
        {"user, right PIN", Who::Nobody, PIN_TYPE_USER, kUserPin, KEY_OK, Who::User},
        {"user again while logged in", Who::User, PIN_TYPE_USER, kUserPin, KEY_OK, Who::User},
        {"user, wrong PIN while logged in", Who::User, PIN_TYPE_USER, "000000",
         static_cast<int>(CKR_PIN_INCORRECT), Who::Nobody},
        {"SO, right PIN", Who::Nobody, PIN_TYPE_SO, kSoPin, KEY_OK, Who::SecurityOfficer},
        {"SO while the user is logged in", Who::User, PIN_TYPE_SO, kSoPin, KEY_OK,
         Who::SecurityOfficer},
        {"user while the SO is logged in", Who::SecurityOfficer, PIN_TYPE_USER, kUserPin, KEY_OK,
         Who::User},
        {"SO, wrong PIN while logged in", Who::SecurityOfficer, PIN_TYPE_SO, "99999999",
         static_cast<int>(CKR_PIN_INCORRECT), Who::Nobody},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The result is ignored on purpose, since with nobody logged in this returns
        // CKR_USER_NOT_LOGGED_IN. The assertion on LoggedIn below checks the starting state
        // instead.
        ResetPIN(m_card);
        if (c.before == Who::User) {
            ASSERT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK);
        } else if (c.before == Who::SecurityOfficer) {
            ASSERT_EQ(Verify(PIN_TYPE_SO, kSoPin), KEY_OK);
        }
        ASSERT_EQ(LoggedIn(), c.before);

        EXPECT_EQ(Verify(c.pinType, c.pin), c.result);
        EXPECT_EQ(LoggedIn(), c.after) << Name(LoggedIn());
        // A security officer login counts as not logged in here, so KEY_OK is expected for the
        // user alone.
        EXPECT_EQ(IsUserPINVerified(m_card), c.after == Who::User ? KEY_OK : KEY_ERR_NOT_LOGIN);
    }
}

TEST_F(LoginTest, RefusedVerifyPinArgumentsReachNeitherCacheNorToken) {
    // The security officer goes first to fill the cache, then the user replaces his login. That
    // leaves a known cache and a known login, and each refused call must leave both as they are.
    ASSERT_EQ(Verify(PIN_TYPE_SO, kSoPin), KEY_OK);
    ASSERT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK);
    // One byte over the capacity. The SO PIN has to fit the cache whole, so this length is refused
    // as a bad parameter and not shortened.
    const std::string tooLong(kCachedPinCapacity + 1, 'S');
    struct Case {
        const char *what;
        int pinType;
        const unsigned char *pin;
        int pinLen;
    };
    const Case cases[] = {
        {"PIN type 0", 0, Bytes(kUserPin), 6},
        {"PIN type 3", 3, Bytes(kUserPin), 6},
        {"PIN type -1", -1, Bytes(kUserPin), 6},
        {"negative length, user", PIN_TYPE_USER, Bytes(kUserPin), -1},
        {"negative length, SO", PIN_TYPE_SO, Bytes(kSoPin), -8},
        {"no bytes behind a length", PIN_TYPE_SO, nullptr, 8},
        {"SO PIN longer than the cache", PIN_TYPE_SO, Bytes(tooLong),
         static_cast<int>(tooLong.size())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_control->ResetRecord();
        // Clears the last error before each row, so the message checked below must come from this
        // row's call and not from the row before.
        GetDeviceList()->SetLayerError(KEY_OK);
        EXPECT_EQ(VerifyPIN(m_card, c.pinType, c.pin, c.pinLen), KEY_ERR_PARAM);
        EXPECT_STREQ(GetLastErrorMsg(), "Invalid Input Parameter!");
        EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
        // A login starts by ending the current one. A count of 0 shows that the arguments are
        // checked before that, which is why the user is still logged in.
        EXPECT_EQ(m_control->CallCount("C_Logout"), 0u);
        EXPECT_EQ(CachedPinText(), kSoPin);
        EXPECT_EQ(LoggedIn(), Who::User);
    }
}

TEST_F(LoginTest, SoPinIsCachedBeforeTheLoginWhateverItsOutcome) {
    // The cache is reached through free functions and not through the card, so the test first
    // makes sure that it starts empty.
    EXPECT_EQ(CachedPinLength(), 0);
    const std::string longer(40, 'L');
    // The PIN is wrong and the login fails, yet the cache holds it afterwards: it is stored before
    // the token is asked, so its presence does not prove that it is right.
    EXPECT_EQ(Verify(PIN_TYPE_SO, longer), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(CachedPinText(), longer);

    // A shorter PIN replaces the whole buffer: nothing of the longer stays.
    EXPECT_EQ(Verify(PIN_TYPE_SO, "wrong"), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(CachedPinText(), "wrong");
    // "wrong" takes 5 bytes where 40 were stored. If the buffer were not wiped, 35 bytes of the
    // longer PIN would remain behind it.
    EXPECT_TRUE(CacheTailIsZero());

    EXPECT_EQ(Verify(PIN_TYPE_SO, kSoPin), KEY_OK);
    EXPECT_EQ(CachedPinText(), kSoPin);
    EXPECT_TRUE(CacheTailIsZero());

    // User PINs and the other exports leave the cache alone.
    EXPECT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK);
    EXPECT_EQ(Unlock(kSoPin, "135246"), KEY_OK);
    // Changing the PIN back from "135246" shows that neither UnLock nor ChangePIN updates the
    // cache, and leaves the usual user PIN on the token.
    EXPECT_EQ(Change(PIN_TYPE_USER, "135246", kUserPin), KEY_OK);
    EXPECT_EQ(CachedPinText(), kSoPin);

    // A PIN that fills the cache exactly is still cached and tried.
    const std::string full(kCachedPinCapacity, 'F');
    m_control->ResetRecord();
    // No particular code is expected, just a failure. What matters is that this length passes the
    // argument check and reaches C_Login once.
    EXPECT_NE(Verify(PIN_TYPE_SO, full), KEY_OK);
    EXPECT_EQ(m_control->CallCount("C_Login"), 1u);
    EXPECT_EQ(CachedPinText(), full);
}

TEST_F(LoginTest, RepeatedWrongUserPinsLockItAndUnLockUnblocksIt) {
    const CK_RV locked = CKR_PIN_LOCKED;
    int rc = KEY_OK;
    int attempts = 0;
    // The number of tries is up to the token, so the loop runs until the locked code appears. The
    // limit of 20 keeps it from running forever if the PIN never locks.
    while (attempts < 20 && rc != static_cast<int>(locked)) {
        rc = Verify(PIN_TYPE_USER, "000000");
        ++attempts;
        if (rc != static_cast<int>(locked)) {
            EXPECT_EQ(rc, static_cast<int>(CKR_PIN_INCORRECT));
        }
    }
    ASSERT_EQ(rc, static_cast<int>(locked)) << "after " << attempts << " wrong PINs";
    // Once locked, even the right PIN gets the locked code, so a caller cannot tell from it
    // whether the PIN was correct.
    EXPECT_EQ(Verify(PIN_TYPE_USER, kUserPin), static_cast<int>(locked));
    EXPECT_EQ(LoggedIn(), Who::Nobody);

    EXPECT_EQ(Unlock(kSoPin, "864200"), KEY_OK);
    EXPECT_EQ(LoggedIn(), Who::Nobody) << "the SO login ends with the unlock";
    // The unlock replaced the PIN as well as lifting the lock. The old PIN is now simply wrong,
    // and the code is back to incorrect instead of locked.
    EXPECT_EQ(Verify(PIN_TYPE_USER, kUserPin), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(Verify(PIN_TYPE_USER, "864200"), KEY_OK);
    EXPECT_EQ(IsUserPINVerified(m_card), KEY_OK);
}

TEST_F(LoginTest, LoginEndsAnyLoginFirstAndTakesAlreadyLoggedInAsSuccess) {
    CDeviceList &devices = *GetDeviceList();
    const CK_SESSION_HANDLE hSession = Entry().hSession;
    ASSERT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK);
    // C_Login alone would answer a second login with CKR_USER_ALREADY_LOGGED_IN. Login avoids that
    // by logging out first.
    EXPECT_EQ(devices.Login(hSession, CKU_USER, Bytes(kUserPin), 6), KEY_OK);
    EXPECT_EQ(LoggedIn(), Who::User);

    // Another user's login ends first, so the new one is made; a failed one
    // leaves nobody.
    EXPECT_EQ(devices.Login(hSession, CKU_SO, Bytes(kSoPin), 8), KEY_OK);
    EXPECT_EQ(LoggedIn(), Who::SecurityOfficer);
    EXPECT_EQ(devices.Login(hSession, CKU_USER, Bytes("000000"), 6),
              static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(LoggedIn(), Who::Nobody);
    ASSERT_EQ(devices.Login(hSession, CKU_USER, Bytes(kUserPin), 6), KEY_OK);

    // As Login logs out first, this code would not normally come up, so it is injected. It counts
    // as success and leaves no layer error.
    m_control->SetFault("C_Login", CKR_USER_ALREADY_LOGGED_IN, true);
    EXPECT_EQ(devices.Login(hSession, CKU_USER, Bytes(kUserPin), 6), KEY_OK);
    EXPECT_EQ(devices.GetLayerError(), KEY_OK);

    // Other codes are not forgiven: a device error is returned and recorded as the layer's last
    // error.
    m_control->SetFault("C_Login", CKR_DEVICE_ERROR, true);
    EXPECT_EQ(devices.Login(hSession, CKU_USER, Bytes(kUserPin), 6),
              static_cast<int>(CKR_DEVICE_ERROR));
    EXPECT_EQ(devices.GetLayerError(), static_cast<int>(CKR_DEVICE_ERROR));

    // Session 0 gets a different answer from each: a bad parameter for Login, but "not logged in"
    // for Logout.
    EXPECT_EQ(devices.Login(0, CKU_USER, Bytes(kUserPin), 6), KEY_ERR_PARAM);
    EXPECT_EQ(devices.Logout(0), KEY_ERR_NOT_LOGIN);
}

TEST_F(LoginTest, ResetPinEndsAnyLogin) {
    for (int pinType : {PIN_TYPE_USER, PIN_TYPE_SO}) {
        SCOPED_TRACE(pinType);
        ASSERT_EQ(Verify(pinType, pinType == PIN_TYPE_SO ? kSoPin : kUserPin), KEY_OK);
        EXPECT_EQ(ResetPIN(m_card), KEY_OK);
        EXPECT_EQ(LoggedIn(), Who::Nobody);
    }
    // With nobody logged in the module's answer is passed up.
    EXPECT_EQ(ResetPIN(m_card), static_cast<int>(CKR_USER_NOT_LOGGED_IN));

    // A handle whose slot session was closed has nothing to end.
    SlotEntry closed = Entry();
    closed.hSession = 0;
    m_control->ResetRecord();
    // Success without a C_Logout call: with session 0 the export returns before it reaches the
    // module. The entry is a copy, so the card's real session stays as it is.
    EXPECT_EQ(ResetPIN(reinterpret_cast<CardHandle>(&closed)), KEY_OK);
    EXPECT_EQ(m_control->CallCount("C_Logout"), 0u);
}

TEST_F(LoginTest, IsUserPinVerifiedNeedsAReachableSession) {
    SlotEntry noSlot = Entry();
    noSlot.slotId = 0;
    SlotEntry noSession = Entry();
    noSession.hSession = 0;
    for (SlotEntry *e : {&noSlot, &noSession}) {
        // The guard answers the same two entries with KEY_ERR_NOT_LOGIN. This export calls them a
        // connection error, so callers must not treat the two codes alike.
        EXPECT_EQ(IsUserPINVerified(reinterpret_cast<CardHandle>(e)), KEY_ERR_CONNECT);
    }

    ASSERT_EQ(Verify(PIN_TYPE_USER, kUserPin), KEY_OK);
    m_control->SetFault("C_GetSessionInfo", CKR_SESSION_HANDLE_INVALID, true);
    EXPECT_EQ(IsUserPINVerified(m_card), static_cast<int>(CKR_SESSION_HANDLE_INVALID));
    EXPECT_EQ(LayerError(), static_cast<int>(CKR_SESSION_HANDLE_INVALID));
    // The fault was spent on one call. The same query now succeeds, which shows that the failure
    // did not end the login.
    EXPECT_EQ(IsUserPINVerified(m_card), KEY_OK);
}

TEST_F(LoginTest, NullCardHandleIsRefusedAndNothingRecorded) {
    // The other arguments are well formed, so the null handle is the one reason for the refusal.
    const std::function<int()> calls[] = {
        [] { return VerifyPIN(nullptr, PIN_TYPE_USER, Bytes(kUserPin), 6); },
        [] { return ResetPIN(nullptr); },
        [] { return ChangePIN(nullptr, PIN_TYPE_USER, Bytes(kUserPin), 6, Bytes("1"), 1); },
        [] { return UnLock(nullptr, Bytes(kSoPin), 8, Bytes(kUserPin), 6); },
        [] { return IsUserPINVerified(nullptr); },
    };
    ASSERT_EQ(Verify(PIN_TYPE_USER, "000000"), static_cast<int>(CKR_PIN_INCORRECT));
    // Plants a known code as the last error. An export that recorded its own KEY_ERR_PARAM would
    // overwrite it, and the check in the loop would see the change.
    GetDeviceList()->SetLayerError(static_cast<int>(CKR_PIN_INCORRECT));
    m_control->ResetRecord();
    for (const auto &call : calls) {
        EXPECT_EQ(call(), KEY_ERR_PARAM);
        EXPECT_EQ(LayerError(), static_cast<int>(CKR_PIN_INCORRECT));
    }
    // The log is empty for all five exports together, so none of them made a module call before it
    // looked at the handle.
    EXPECT_TRUE(m_control->CallLog().empty());
}

}  // namespace
}  // namespace logintest
