// KavoKeyBlank: blanks an opened card with the security officer PIN that
// VerifyPIN cached in this process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kavokey_mp.h"
#include "tests/provision/ProvisionFixture.h"
#include "tests/support/TraceCapture.h"

namespace kavotest {
namespace {

const unsigned char *Bytes(const char *text) {
    return reinterpret_cast<const unsigned char *>(text);
}
int Length(const char *text) { return static_cast<int>(std::strlen(text)); }

TEST(BlankTest, WithoutCachedSecurityOfficerPinNothingIsErased) {
    TestStore store;
    CardPtr card = OpenOnlyCard();
    ASSERT_TRUE(card);
    // A user login does not fill the cache.
    ASSERT_EQ(KEY_OK, VerifyPIN(card.get(), PIN_TYPE_USER, Bytes(kUserPin), Length(kUserPin)));
    SoftTokenControl control;
    control.ResetRecord();

    EXPECT_EQ(KEY_ERR_PARAM, KavoKeyBlank(card.get()));
    EXPECT_STREQ("Invalid Input Parameter!", GetLastErrorMsg());
    EXPECT_EQ(0u, control.CallCount("C_InitToken"));
    EXPECT_EQ(0u, control.CallCount("C_CloseAllSessions"));
}

// The login in force when blanking starts.
enum class LoginBefore { SecurityOfficer, User, Nobody };

// Blanks the token after a security officer login and the given one, then
// checks that the token is blank and that cards open on it afterwards.
void BlankAfterLogin(LoginBefore login) {
    TestStore store;
    CreateObject(CKO_CERTIFICATE);
    CardPtr card = OpenOnlyCard();
    ASSERT_TRUE(card);
    ASSERT_EQ(KEY_OK, VerifyPIN(card.get(), PIN_TYPE_SO, Bytes(kSoPin), Length(kSoPin)));
    if (login == LoginBefore::User) {
        ASSERT_EQ(KEY_OK, VerifyPIN(card.get(), PIN_TYPE_USER, Bytes(kUserPin), Length(kUserPin)));
    } else if (login == LoginBefore::Nobody) {
        ASSERT_EQ(KEY_OK, ResetPIN(card.get()));
    }

    ASSERT_EQ(KEY_OK, KavoKeyBlank(card.get()));

    // The next card opening gets a slot session that works, and the token
    // is blank under its default label.
    CardPtr again = OpenOnlyCard();
    ASSERT_TRUE(again);
    EXPECT_EQ(KEY_OK, VerifyPIN(again.get(), PIN_TYPE_SO, Bytes(kSoPin), Length(kSoPin)));
    ParamAnswer label = QueryParam(again.get(), KAVO_PARAM_LABEL);
    EXPECT_EQ(KEY_OK, label.result);
    EXPECT_EQ("Mirel Token", label.Text());
    EXPECT_EQ("0", QueryParam(again.get(), KAVO_PARAM_CERT_COUNT).Text());
    CK_TOKEN_INFO info = ModuleTokenInfo();
    EXPECT_EQ(0, std::memcmp(info.label, "Mirel Token                     ", 32));
}

TEST(BlankTest, BlanksWithSecurityOfficerLoggedIn) {
    BlankAfterLogin(LoginBefore::SecurityOfficer);
}
TEST(BlankTest, BlanksWithUserLoggedIn) { BlankAfterLogin(LoginBefore::User); }
TEST(BlankTest, BlanksWithNobodyLoggedIn) { BlankAfterLogin(LoginBefore::Nobody); }

TEST(BlankTest, TracesItsNameAndNoPin) {
    TestStore store;
    CardPtr card = OpenOnlyCard();
    ASSERT_TRUE(card);
    ASSERT_EQ(KEY_OK, VerifyPIN(card.get(), PIN_TYPE_SO, Bytes(kSoPin), Length(kSoPin)));
    TraceCapture traces;
    ASSERT_TRUE(traces.IsOpen());
    ASSERT_EQ(KEY_OK, KavoKeyBlank(card.get()));
    EXPECT_EQ(1u, traces.Count("InitMirelToken_Standard"));
    for (const std::string &text : traces.Texts()) {
        EXPECT_EQ(std::string::npos, text.find(kSoPin)) << text;
    }
}

TEST(BlankTest, WrongCachedPinIsAnsweredAsParameterError) {
    TestStore store;
    CardPtr card = OpenOnlyCard();
    ASSERT_TRUE(card);
    const char *wrong = "00000000";
    EXPECT_EQ(static_cast<int>(CKR_PIN_INCORRECT),
              VerifyPIN(card.get(), PIN_TYPE_SO, Bytes(wrong), Length(wrong)));

    EXPECT_EQ(KEY_ERR_PARAM, KavoKeyBlank(card.get()));
    EXPECT_STREQ("Invalid Input Parameter!", GetLastErrorMsg());
    // The token was not re-initialised.
    CK_TOKEN_INFO info = ModuleTokenInfo();
    EXPECT_EQ(0, std::memcmp(info.label, "KAVO TEST", 9));
}

}  // namespace
}  // namespace kavotest
