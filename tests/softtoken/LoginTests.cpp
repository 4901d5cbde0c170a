// Login state, PIN retries and locks, PIN changes and token initialisation.
#include <cstring>

#include "tests/softtoken/ModuleFixture.h"

namespace kstest {
namespace {

using kavotest::kSoPin;
using kavotest::kUserPin;

CK_STATE State(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s) {
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_OK);
    return info.state;
}

TEST_F(ModuleTest, LoginIsSharedByTheTokensSessions) {
    CK_SESSION_HANDLE a = Open(1, true), b = Open(1, false);
    EXPECT_EQ(State(f, b), CKS_RO_PUBLIC_SESSION);
    ASSERT_EQ(Login(a), CKR_OK);
    EXPECT_EQ(State(f, a), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(State(f, b), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(Login(b), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(Login(b, CKU_SO), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    ASSERT_EQ(f->C_Logout(b), CKR_OK);
    EXPECT_EQ(State(f, a), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(f->C_Logout(a), CKR_USER_NOT_LOGGED_IN);
    // Closing the last session ends the login.
    ASSERT_EQ(Login(a), CKR_OK);
    ASSERT_EQ(f->C_CloseAllSessions(1), CKR_OK);
    EXPECT_EQ(State(f, Open()), CKS_RW_PUBLIC_SESSION);
}

TEST_F(ModuleTest, SoLoginRules) {
    CK_SESSION_HANDLE ro = Open(1, false);
    EXPECT_EQ(Login(ro, CKU_SO), CKR_SESSION_READ_ONLY_EXISTS);
    ASSERT_EQ(f->C_CloseSession(ro), CKR_OK);
    CK_SESSION_HANDLE rw = Open();
    ASSERT_EQ(Login(rw, CKU_SO), CKR_OK);
    EXPECT_EQ(State(f, rw), CKS_RW_SO_FUNCTIONS);
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &s),
              CKR_SESSION_READ_WRITE_SO_EXISTS);
    EXPECT_EQ(f->C_Login(rw, 7, Pin(kSoPin), PinLen(kSoPin)), CKR_USER_TYPE_INVALID);
}

struct RetryCase {
    const char *name;
    int wrong;  // wrong PINs given in a row (limit 3)
    CK_RV lastRv;
    CK_FLAGS flags;
};

class RetryTest : public ModuleTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, WrongPinsCountDownToTheLock) {
    kst::TokenSettings t;
    t.label = "KAVO TEST";
    t.pinRetries = 3;
    ASSERT_EQ(Store().Admin().UpdateToken(1, t), CKR_OK);
    CK_SESSION_HANDLE s = Open();
    CK_RV rv = CKR_OK;
    for (int i = 0; i < GetParam().wrong; ++i) rv = f->C_Login(s, CKU_USER, Pin("0000"), 4);
    EXPECT_EQ(rv, GetParam().lastRv);
    const CK_FLAGS lockFlags =
        CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    EXPECT_EQ(TokenInfo().flags & lockFlags, GetParam().flags);
    // The right PIN works until the lock and resets the count.
    bool locked = GetParam().flags & CKF_USER_PIN_LOCKED;
    EXPECT_EQ(Login(s), locked ? CKR_PIN_LOCKED : CKR_OK);
    if (!locked) {
        EXPECT_EQ(TokenInfo().flags & lockFlags, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Retries, RetryTest,
    ::testing::Values(
        RetryCase{"none", 0, CKR_OK, 0},
        RetryCase{"one", 1, CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW},
        RetryCase{"two", 2, CKR_PIN_INCORRECT, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
        RetryCase{"three", 3, CKR_PIN_LOCKED, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED},
        RetryCase{"four", 4, CKR_PIN_LOCKED, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED}),
    [](const ::testing::TestParamInfo<RetryCase> &i) { return i.param.name; });

// The SO's PIN counts down on its own flags, and leaves the user's alone.
TEST_F(ModuleTest, SoPinFlagsCountDownToTheLock) {
    kst::TokenSettings t;
    t.label = "KAVO TEST";
    t.pinRetries = 3;
    ASSERT_EQ(Store().Admin().UpdateToken(1, t), CKR_OK);
    CK_SESSION_HANDLE s = Open();
    const CK_FLAGS soFlags = CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED;
    const CK_FLAGS userFlags =
        CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED;
    const CK_FLAGS after[] = {CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY,
                              CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_LOCKED};
    for (CK_FLAGS expected : after) {
        f->C_Login(s, CKU_SO, Pin("0000"), 4);
        EXPECT_EQ(TokenInfo().flags & soFlags, expected);
        EXPECT_EQ(TokenInfo().flags & userFlags, 0u);
    }
    EXPECT_EQ(Login(s, CKU_SO), CKR_PIN_LOCKED);
}

TEST_F(ModuleTest, RetryCountIsKeptInTheStore) {
    CK_SESSION_HANDLE s = Open();
    EXPECT_EQ(f->C_Login(s, CKU_USER, Pin("0000"), 4), CKR_PIN_INCORRECT);
    Restart();
    EXPECT_TRUE(TokenInfo().flags & CKF_USER_PIN_COUNT_LOW);
}

TEST_F(ModuleTest, SoInitPinUnblocksTheUser) {
    CK_SESSION_HANDLE s = Open();
    for (int i = 0; i < 5; ++i) f->C_Login(s, CKU_USER, Pin("0000"), 4);
    ASSERT_TRUE(TokenInfo().flags & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(f->C_InitPIN(s, Pin("55555"), 5), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(Login(s, CKU_SO), CKR_OK);
    EXPECT_EQ(f->C_InitPIN(s, Pin("123"), 3), CKR_PIN_LEN_RANGE);
    ASSERT_EQ(f->C_InitPIN(s, Pin("55555"), 5), CKR_OK);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    EXPECT_FALSE(TokenInfo().flags & CKF_USER_PIN_LOCKED);
    EXPECT_EQ(f->C_Login(s, CKU_USER, Pin("55555"), 5), CKR_OK);
}

TEST_F(ModuleTest, PrivateObjectsSurviveInitPinAndSetPin) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    MakeData(s, "secret", "kept", true, true);
    ASSERT_EQ(f->C_SetPIN(s, Pin(kUserPin), PinLen(kUserPin), Pin("98765"), 5), CKR_OK);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    EXPECT_EQ(Login(s), CKR_PIN_INCORRECT);
    ASSERT_EQ(Login(s, CKU_SO), CKR_OK);
    ASSERT_EQ(f->C_InitPIN(s, Pin("44444"), 5), CKR_OK);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    Restart();
    s = Open();
    ASSERT_EQ(f->C_Login(s, CKU_USER, Pin("44444"), 5), CKR_OK);
    std::string label = "secret";
    auto found = Find(s, {{CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(Attr(s, found[0], CKA_VALUE), Bytes({'k', 'e', 'p', 't'}));
}

TEST_F(ModuleTest, SetPinRules) {
    CK_SESSION_HANDLE ro = Open(1, false);
    EXPECT_EQ(f->C_SetPIN(ro, Pin(kUserPin), PinLen(kUserPin), Pin("98765"), 5),
              CKR_SESSION_READ_ONLY);
    ASSERT_EQ(f->C_CloseSession(ro), CKR_OK);
    CK_SESSION_HANDLE s = Open();
    EXPECT_EQ(f->C_SetPIN(s, Pin("0000"), 4, Pin("98765"), 5), CKR_PIN_INCORRECT);
    EXPECT_EQ(f->C_SetPIN(s, Pin(kUserPin), PinLen(kUserPin), Pin("98"), 2), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(f->C_SetPIN(s, nullptr, 4, Pin("98765"), 5), CKR_ARGUMENTS_BAD);
    // Same PIN again, as the library does after initialisation.
    ASSERT_EQ(Login(s), CKR_OK);
    EXPECT_EQ(f->C_SetPIN(s, Pin(kUserPin), PinLen(kUserPin), Pin(kUserPin), PinLen(kUserPin)),
              CKR_OK);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    // The SO changes the SO PIN.
    ASSERT_EQ(Login(s, CKU_SO), CKR_OK);
    ASSERT_EQ(f->C_SetPIN(s, Pin(kSoPin), PinLen(kSoPin), Pin("24682468"), 8), CKR_OK);
    ASSERT_EQ(f->C_Logout(s), CKR_OK);
    EXPECT_EQ(f->C_Login(s, CKU_SO, Pin("24682468"), 8), CKR_OK);
    EXPECT_EQ(f->C_InitPIN(s, Pin("77777"), 5), CKR_OK);
}

TEST_F(ModuleTest, InitTokenRules) {
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', 32);
    std::memcpy(label, "Mirel Token", 11);
    CK_SESSION_HANDLE s = Open();
    MakeData(s, "gone", "soon");
    EXPECT_EQ(f->C_InitToken(1, Pin(kSoPin), PinLen(kSoPin), label), CKR_SESSION_EXISTS);
    ASSERT_EQ(f->C_CloseAllSessions(1), CKR_OK);
    EXPECT_EQ(f->C_InitToken(1, Pin("11111111"), 8, label), CKR_PIN_INCORRECT);
    EXPECT_EQ(f->C_InitToken(1, Pin(kSoPin), PinLen(kSoPin), nullptr), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(f->C_InitToken(1, Pin(kSoPin), PinLen(kSoPin), label), CKR_OK);
    CK_TOKEN_INFO ti = TokenInfo();
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ti.label), 32),
              "Mirel Token                     ");
    EXPECT_FALSE(ti.flags & CKF_USER_PIN_INITIALIZED);
    s = Open();
    CK_OBJECT_CLASS data = CKO_DATA;
    EXPECT_TRUE(Find(s, {{CKA_CLASS, &data, sizeof data}}).empty());
    EXPECT_EQ(Login(s), CKR_USER_PIN_NOT_INITIALIZED);
    ASSERT_EQ(Login(s, CKU_SO), CKR_OK);
    ASSERT_EQ(f->C_InitPIN(s, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
}

class BlankTokenTest : public ModuleTest {
protected:
    std::vector<kavotest::TestToken> Tokens() const override {
        kavotest::TestToken t;
        t.initialised = false;
        return {t};
    }
};

TEST_F(BlankTokenTest, NewTokenTakesAnySoPin) {
    EXPECT_FALSE(TokenInfo().flags & CKF_TOKEN_INITIALIZED);
    CK_SESSION_HANDLE s = Open();
    EXPECT_EQ(Login(s), CKR_USER_PIN_NOT_INITIALIZED);
    ASSERT_EQ(f->C_CloseSession(s), CKR_OK);
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', 32);
    EXPECT_EQ(f->C_InitToken(1, Pin("12"), 2, label), CKR_PIN_LEN_RANGE);
    ASSERT_EQ(f->C_InitToken(1, Pin("87654321"), 8, label), CKR_OK);
    EXPECT_TRUE(TokenInfo().flags & CKF_TOKEN_INITIALIZED);
    s = Open();
    EXPECT_EQ(f->C_Login(s, CKU_SO, Pin("87654321"), 8), CKR_OK);
}

}  // namespace
}  // namespace kstest
