// What the PIN paths write to the debug channel: their operation names and
// nothing of the PINs.
#include <set>

#include "tests/login/LoginFixture.h"
#include "tests/support/TraceCapture.h"

namespace logintest {
namespace {

using kavotest::kSoPin;
using kavotest::kUserPin;

TEST_F(LoginTest, PinPathsTraceOnlyOperationNames) {
    kavotest::TraceCapture traces;
    ASSERT_TRUE(traces.IsOpen());
    // PINs no trace could carry by chance.
    const std::string user = "USERPIN#Q7X9Z3";
    const std::string so = "SOPIN#K4M8W2V6";
    const std::string wrong = "WRONGPIN#R5T1";
    const std::string unlocked = "NEWUSER#J2H6L0";

    // Drops what was captured before this point, so the counts at the end cover the calls below
    // and not the opening of the card.
    traces.Clear();
    // The order matters from here on, as each new PIN is used by the calls after it: the changed
    // SO PIN, for one, is what the unlock needs.
    EXPECT_EQ(Change(PIN_TYPE_USER, kUserPin, user), KEY_OK);
    EXPECT_EQ(Change(PIN_TYPE_SO, kSoPin, so), KEY_OK);
    EXPECT_EQ(Verify(PIN_TYPE_SO, so), KEY_OK);
    EXPECT_EQ(Verify(PIN_TYPE_USER, wrong), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(Verify(PIN_TYPE_USER, user), KEY_OK);
    EXPECT_EQ(IsUserPINVerified(m_card), KEY_OK);
    EXPECT_EQ(Unlock(so, unlocked), KEY_OK);
    m_prompt.EnterPin(unlocked);
    EXPECT_EQ(Guard(), KEY_OK);
    // Without this logout the guard below would find the user logged in and never prompt, so the
    // wrong PIN would go untried.
    EXPECT_EQ(ResetPIN(m_card), KEY_OK);
    m_prompt.EnterPin(wrong);
    EXPECT_EQ(Guard(), static_cast<int>(CKR_PIN_INCORRECT));

    const std::set<std::string> allowed = {"ChangePin", "ChangePinEx", "OpenTokenSession"};
    std::vector<std::string> texts = traces.Texts();
    for (const std::string &text : texts) {
        // A list of allowed texts catches any new trace on these paths, even one that holds no
        // PIN.
        EXPECT_EQ(allowed.count(text), 1u) << "unexpected trace: " << text;
        for (const std::string &pin : {user, so, wrong, unlocked}) {
            EXPECT_EQ(text.find(pin), std::string::npos) << text;
        }
    }
    EXPECT_EQ(traces.Count("ChangePin"), 2u);
    EXPECT_EQ(traces.Count("ChangePinEx"), 1u);
    // Two changes and one unlock ran, and 2 + 1 = 3 sessions. Verify, the guard and ResetPIN
    // therefore add no trace of their own.
    EXPECT_EQ(traces.Count("OpenTokenSession"), 3u);
}

}  // namespace
}  // namespace logintest
