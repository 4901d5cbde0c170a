// The login guard: when it asks for the PIN, what the prompt shows, how the
// prompt's answer becomes a login, and cancellation.
#include <cstring>

#include "tests/login/LoginFixture.h"

namespace logintest {
namespace {

using kavotest::kSoPin;
using kavotest::kUserPin;

TEST_F(LoginTest, GuardPromptsOnlyWhenNobodyIsLoggedIn) {
    m_prompt.EnterPin(kUserPin);
    // Clears the calls recorded so far, so the counts below belong to the guard alone.
    m_control->ResetRecord();
    EXPECT_EQ(Guard(), KEY_OK);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    EXPECT_EQ(m_control->CallCount("C_Login"), 1u);
    EXPECT_EQ(m_control->CallCount("C_Logout"), 0u) << "the guard logs in without a logout";
    EXPECT_EQ(LoggedIn(), Who::User);

    // Logged in, as user or as security officer: no prompt, no login.
    for (int pinType : {PIN_TYPE_USER, PIN_TYPE_SO}) {
        SCOPED_TRACE(pinType);
        ASSERT_EQ(Verify(pinType, pinType == PIN_TYPE_SO ? kSoPin : kUserPin), KEY_OK);
        // A valid answer is ready, so a guard that prompted by mistake would go on to log in and
        // be seen in the C_Login count.
        m_prompt.EnterPin(kUserPin);
        m_control->ResetRecord();
        EXPECT_EQ(Guard(), KEY_OK);
        EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
    }
    // The dialog count runs over the whole test and ResetRecord does not touch it: the 1 is the
    // dialog of the first guard call.
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    EXPECT_EQ(LoggedIn(), Who::SecurityOfficer);
    // The guard is content with a security officer login, but this export is not: it reports
    // success for the user alone.
    EXPECT_EQ(IsUserPINVerified(m_card), KEY_ERR_NOT_LOGIN);
}

TEST_F(LoginTest, GuardPassesAWrongPinsCodeUpAndLeavesNobodyLoggedIn) {
    m_prompt.EnterPin("111111");
    EXPECT_EQ(Guard(), static_cast<int>(CKR_PIN_INCORRECT));
    // The code is both returned and kept as the layer's last error, so a caller that asks later
    // gets the same reason.
    EXPECT_EQ(LayerError(), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(LoggedIn(), Who::Nobody);
}

TEST_F(LoginTest, CancelledPromptMakesNoLogin) {
    struct Case {
        const char *what;
        void (*script)(kavotest::ScriptedPrompt &);
    };
    // The lambdas capture nothing, so they convert to the plain function pointer in Case. Each row
    // prepares a different way for the prompt to yield no PIN, and all of them must end in the
    // same code.
    const Case cases[] = {
        {"cancel button", [](kavotest::ScriptedPrompt &p) { p.CancelPin(); }},
        {"dialog cannot be created", [](kavotest::ScriptedPrompt &p) { p.FailPin(); }},
        {"prompt fails with an exception", [](kavotest::ScriptedPrompt &p) { p.ThrowPin(); }},
        {"no answer scripted", [](kavotest::ScriptedPrompt &) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.script(m_prompt);
        m_control->ResetRecord();
        EXPECT_EQ(Guard(), LAYER_ERR_CANCELLED);
        EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
    }

    // No prompt installed at all: the same as a dialog that cannot be made.
    ui::PromptFactory *scripted = ui::SetPromptFactory(nullptr);
    m_control->ResetRecord();
    EXPECT_EQ(Guard(), LAYER_ERR_CANCELLED);
    EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
    // The first SetPromptFactory call returned the factory it replaced, and that one goes back in
    // here.
    ui::SetPromptFactory(scripted);
    EXPECT_EQ(LoggedIn(), Who::Nobody);
}

TEST_F(LoginTest, CancelledPromptFailsTheExportThatNeededTheLogin) {
    m_prompt.CancelPin();
    m_control->ResetRecord();
    // The export itself runs into the guard: the cancel code comes back unchanged as its result,
    // after one dialog and without a login attempt.
    EXPECT_EQ(KavoKeyCreateFile(m_card, "private", 7, 4, FILE_TYPE_PRIVATE), LAYER_ERR_CANCELLED);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    EXPECT_EQ(m_control->CallCount("C_Login"), 0u);
    EXPECT_STREQ(GetLastErrorMsg(), "Please check pkcs#11 CKR_XXXX");
}

TEST_F(LoginTest, GuardRefusesACardWithoutSlotOrSession) {
    // The entries are copies, so zeroing a field leaves the card's own entry usable.
    SlotEntry noSlot = Entry();
    noSlot.slotId = 0;
    SlotEntry noSession = Entry();
    noSession.hSession = 0;
    CDeviceList &devices = *GetDeviceList();
    // With a valid PIN scripted, a refusal can come from the entry alone, and the dialog count of
    // 0 shows that it comes before the prompt.
    m_prompt.EnterPin(kUserPin);
    EXPECT_EQ(devices.EnsureUserLogin(nullptr), KEY_ERR_NOT_LOGIN);
    EXPECT_EQ(devices.EnsureUserLogin(&noSlot), KEY_ERR_NOT_LOGIN);
    EXPECT_EQ(devices.EnsureUserLogin(&noSession), KEY_ERR_NOT_LOGIN);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
}

TEST_F(LoginTest, FailingSessionQueryEndsTheGuardWithoutPrompt) {
    m_prompt.EnterPin(kUserPin);
    // The guard must know the login state before it can decide to prompt. When that query fails,
    // its code is passed up instead of being taken for "nobody logged in".
    m_control->SetFault("C_GetSessionInfo", CKR_DEVICE_REMOVED, true);
    EXPECT_EQ(Guard(), static_cast<int>(CKR_DEVICE_REMOVED));
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
}

TEST_F(LoginTest, FailingTokenInfoStillPromptsWithAnEmptyLabel) {
    m_prompt.EnterPin(kUserPin);
    m_control->SetFault("C_GetTokenInfo", CKR_DEVICE_ERROR, true);
    EXPECT_EQ(Guard(), KEY_OK);
    ASSERT_EQ(m_prompt.PinLabels().size(), 1u);
    // Just the prefix and its one blank: without token info there is no label to add, yet the
    // login still goes through. A label of blanks looks different, as it keeps one blank of its
    // own.
    EXPECT_EQ(m_prompt.PinLabels()[0], "设备卷标 ");
}

// The prompt's buffer holds 128 bytes. A PIN that fits is handed back
// whole; a longer one is not handed back at all, and the login is made
// with the untouched buffer: 128 zero bytes.
TEST_F(LoginTest, PromptPinsUpToTheBufferAreHandedBackLongerOnesNot) {
    struct Case {
        const char *what;
        std::string userPin;  // set on the token first
        std::string typed;
        int result;
    };
    const std::string zeros(128, '\0');
    // The second and third rows belong together. Typing 129 characters logs in when the token's
    // PIN is 128 zero bytes, but fails when it is the first 128 characters typed, so the PIN is
    // dropped and not cut short. The last row shows that an empty answer is no cancel: it is still
    // sent to the token and refused there.
    const Case cases[] = {
        {"128 characters", std::string(128, 'p'), std::string(128, 'p'), KEY_OK},
        {"129 characters, token PIN of 128 zero bytes", zeros, std::string(129, 'p'), KEY_OK},
        {"129 characters, token PIN of its first 128", std::string(128, 'p'), std::string(129, 'p'),
         static_cast<int>(CKR_PIN_INCORRECT)},
        {"empty", "4321", "", static_cast<int>(CKR_PIN_INCORRECT)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The SO PIN sets each row's user PIN without knowing the one before. The unlock also
        // leaves nobody logged in, so the guard has to prompt.
        ASSERT_EQ(Unlock(kSoPin, c.userPin), KEY_OK);
        m_prompt.EnterPin(c.typed);
        m_control->ResetRecord();
        EXPECT_EQ(Guard(), c.result);
        EXPECT_EQ(m_control->CallCount("C_Login"), 1u);
        EXPECT_EQ(LoggedIn(), c.result == KEY_OK ? Who::User : Who::Nobody);
        // Ends the row's login so that the next row starts clean. The code checks the state once
        // more: after a failed guard there is no login to end, and the module says so.
        ASSERT_EQ(ResetPIN(m_card),
                  c.result == KEY_OK ? KEY_OK : static_cast<int>(CKR_USER_NOT_LOGGED_IN));
    }
}

// Tokens in four slots, each with its own label, for the label line.
class GuardLabelTest : public ::testing::Test {
public:
    // The labels cover a short one, an empty one, one with inner blanks and one that fills all 32
    // characters of the PKCS#11 label field. Shorter labels are padded with blanks in that field,
    // which is what the prompt has to cut.
    GuardLabelTest()
        : m_store({Token(1, "ABC"), Token(2, ""), Token(3, "A B  C"),
                   Token(4, "0123456789ABCDEF0123456789ABCDEF")}) {}

    static kavotest::TestToken Token(CK_SLOT_ID slot, const char *label) {
        kavotest::TestToken t;
        t.slot = slot;
        t.label = label;
        return t;
    }

    kavotest::TestStore m_store;
    kavotest::ScriptedPrompt m_prompt;
};

TEST_F(GuardLabelTest, PromptShowsTheLabelWithoutTrailingBlanks) {
    struct Case {
        CK_SLOT_ID slot;
        const char *line;
    };
    // Trimming works from the end alone: the blanks inside "A B  C" stay, and the 32-character
    // label has nothing to cut and must not lose its last character.
    const Case cases[] = {
        {1, "设备卷标 ABC"},
        {2, "设备卷标  "},  // 32 blanks: the first one stays
        {3, "设备卷标 A B  C"},
        {4, "设备卷标 0123456789ABCDEF0123456789ABCDEF"},
    };
    unsigned int count = 0;
    ASSERT_EQ(GetCardCount(&count), KEY_OK);
    ASSERT_EQ(count, 4u);
    for (unsigned int i = 0; i < count; ++i) {
        CardHandle card = nullptr;
        ASSERT_EQ(OpenCardByIndex(&card, static_cast<int>(i)), KEY_OK);
        const SlotEntry *entry = reinterpret_cast<const SlotEntry *>(card);
        const Case *c = nullptr;
        // The row is found by slot number, so the test does not depend on the order in which the
        // library lists the cards.
        for (const Case &k : cases) {
            if (k.slot == entry->slotId) c = &k;
        }
        // Stops the test before the next line reads through a null row.
        ASSERT_NE(c, nullptr) << "slot " << entry->slotId;
        SCOPED_TRACE(c->line);
        // Cancelling is enough, as the label is recorded even when no PIN is given. It also avoids
        // a login on each token.
        m_prompt.CancelPin();
        EXPECT_EQ(GetDeviceList()->EnsureUserLogin(entry), LAYER_ERR_CANCELLED);
        EXPECT_EQ(m_prompt.PinLabels().back(), c->line);
    }
    // One dialog for each of the four tokens, none skipped and none shown twice.
    EXPECT_EQ(m_prompt.PinDialogsShown(), 4);
}

}  // namespace
}  // namespace logintest
