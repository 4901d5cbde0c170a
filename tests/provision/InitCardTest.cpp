// InitCard and InitCardSpace: the initialisation block the module receives,
// the argument checks, and the state the token is left in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kavocsp11/module_ext.h"
#include "kavokey_mp.h"
#include "tests/provision/ProvisionFixture.h"
#include "tests/support/TraceCapture.h"
#include "token/DeviceList.h"
#include "token/SlotEntry.h"

namespace kavotest {
namespace {

// Runs InitCard and InitCardSpace against test tokens and compares what reached the module, and
// the state it left, with expectations written out by hand. A TestStore provides the tokens,
// SoftTokenControl reads back the module calls and the last initialisation block and injects
// faults, and opening a card afterwards shows whether the token still works. The case tables are
// walked on one store, so a row starts from the state left by the row before. The PIN is a static
// array because the block test compares its address, not only its digits.
const unsigned char kNewUserPin[] = "97531864";
// sizeof counts the terminating zero, so one is taken off: 9 - 1 = 8 digits.
constexpr unsigned int kNewUserPinLen = sizeof(kNewUserPin) - 1;
// Four different bytes make a wrong byte order visible: the block must hold 04 03 02 01.
constexpr int kArg1 = 0x01020304;
constexpr unsigned int kArg2 = 7;
// A negative value shows that the sign bits survive: -2 must arrive as FE FF FF FF.
constexpr int kArg5 = -2;

// The block as the token must receive it, written out field by field. The
// PIN's address is that of the library's terminated copy, which the caller
// cannot know: WithoutPinAddress clears that field on both sides.
std::vector<unsigned char> ExpectedBlock(int arg5, int arg1, const void *pin, unsigned char at20,
                                         uint32_t at22, uint32_t at26) {
    std::vector<unsigned char> b;
    // Appends the low width bytes of v, lowest first, so the expected bytes depend neither on the
    // host's byte order nor on struct padding.
    auto le = [&b](uint64_t v, size_t width) {
        for (size_t i = 0; i < width; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    le(1, 1);
    le(0, 1);
    le(static_cast<uint32_t>(arg5), 4);
    le(0, 4);
    le(static_cast<uint32_t>(arg1), 4);
    // The block carries the address of the caller's PIN, so its size follows the pointer size: 38
    // bytes with 4-byte pointers, 42 with 8-byte ones. The names at20, at22 and at26 are offsets
    // for the 4-byte case; with 8-byte pointers those fields start at 24, 26 and 30.
    le(reinterpret_cast<uintptr_t>(pin), sizeof(void *));
    le(10, 1);
    le(10, 1);
    le(at20, 1);
    le(9, 1);
    le(at22, 4);
    le(at26, 4);
    le(0, 4);
    le(0, 1);
    le(1, 1);
    le(0, 2);
    return b;
}

std::vector<unsigned char> WithoutPinAddress(std::vector<unsigned char> block) {
    const size_t at = KAVO_INIT_OFF(14);
    for (size_t i = at; i < at + KAVO_INIT_ADDR_WIDTH && i < block.size(); ++i) block[i] = 0;
    return block;
}

// One combination of hardware version and listed mechanism types, with the three block fields that
// depend on it. The other fields are the same for each profile.
struct ProfileCase {
    const char *name;
    CK_VERSION hardware;
    bool lists29;
    bool listsSsf;  // the module lists its 0x80000021 type
    unsigned char at20;
    uint32_t at22;
    uint32_t at26;
};

const ProfileCase kProfileCases[] = {
    {"Version3_0WithBothTypes", {3, 0}, true, true, 9, 49000, 15000},
    {"Version3_0WithNeither", {3, 0}, false, false, 9, 49000, 15000},
    {"Version1_6With29", {1, 6}, true, true, 9, 30000, 15000},
    {"Version1_9With29", {1, 9}, true, false, 6, 30000, 7000},
    {"Version3_1With29And21", {3, 1}, true, true, 6, 30000, 7000},
    {"Version2_0With21Only", {2, 0}, false, true, 9, 30000, 10000},
    {"Version2_0WithNeither", {2, 0}, false, false, 9, 30000, 15000},
};

// Each profile in turn on the same token: every initialisation starts from
// whatever the one before left.
TEST(InitCardTest, TokenReceivesEveryByteOfTheBlockForEachProfile) {
    TestStore store;
    SoftTokenControl control;
    for (const ProfileCase &c : kProfileCases) {
        SCOPED_TRACE(c.name);
        kst::TokenSettings settings;
        settings.label = "KAVO TEST";
        settings.hardware = c.hardware;
        settings.listSsf = c.listsSsf;
        if (c.lists29) settings.extraMechanisms.push_back(CKM_KAVO_EXT_29);
        ASSERT_EQ(CKR_OK, store.Admin().UpdateToken(1, settings));

        ASSERT_EQ(KEY_OK, InitCard(kArg1, kArg2, kNewUserPin, kNewUserPinLen, kArg5));

        std::vector<unsigned char> block = control.LastInitBlock();
        ASSERT_EQ(static_cast<size_t>(KAVO_INIT_BLOCK_SIZE), block.size());
        EXPECT_EQ(
            WithoutPinAddress(ExpectedBlock(kArg5, kArg1, kNewUserPin, c.at20, c.at22, c.at26)),
            WithoutPinAddress(block));
    }
}

// A full argument list for InitCard in which exactly one argument is zero or null.
struct ZeroArgumentCase {
    const char *name;
    int arg1;
    unsigned int arg2;
    const unsigned char *pin;
    unsigned int pinLen;
    int arg5;
};

const ZeroArgumentCase kZeroArgumentCases[] = {
    {"Arg1", 0, kArg2, kNewUserPin, kNewUserPinLen, kArg5},
    {"Arg2", kArg1, 0, kNewUserPin, kNewUserPinLen, kArg5},
    {"UserPin", kArg1, kArg2, nullptr, kNewUserPinLen, kArg5},
    {"UserPinLen", kArg1, kArg2, kNewUserPin, 0, kArg5},
    {"Arg5", kArg1, kArg2, kNewUserPin, kNewUserPinLen, 0},
};

TEST(InitCardTest, ZeroArgumentIsRefusedBeforeTheTokenIsTouched) {
    TestStore store;
    SoftTokenControl control;
    for (const ZeroArgumentCase &c : kZeroArgumentCases) {
        SCOPED_TRACE(c.name);
        // Clears the record per row, so that the empty log and empty block below speak for this
        // call alone.
        control.ResetRecord();
        EXPECT_EQ(KEY_ERR_PARAM, InitCard(c.arg1, c.arg2, c.pin, c.pinLen, c.arg5));
        EXPECT_STREQ("Invalid Input Parameter!", GetLastErrorMsg());
        // An empty log means that the refusal came before a single module call, not merely before
        // the erasing one.
        EXPECT_TRUE(control.CallLog().empty());
        EXPECT_TRUE(control.LastInitBlock().empty());
    }
}

TEST(InitCardTest, NoTokenPresentAnswersNoKey) {
    TestToken absent;
    absent.present = false;
    TestStore store({absent});
    EXPECT_EQ(KEY_ERR_NO_KEY, InitCard(kArg1, kArg2, kNewUserPin, kNewUserPinLen, kArg5));
    EXPECT_STREQ("No USB Key!", GetLastErrorMsg());
}

TEST(InitCardTest, NextCardOpeningHasNewSlotSessionAndNewUserPin) {
    TestStore store;
    CardPtr before = OpenOnlyCard();
    ASSERT_TRUE(before);
    // The card handle points to a SlotEntry, which is how the test reads the session behind it.
    // The value is copied now because InitCard ends that session.
    const CK_SESSION_HANDLE oldSession = reinterpret_cast<SlotEntry *>(before.get())->hSession;

    ASSERT_EQ(KEY_OK, InitCard(kArg1, kArg2, kNewUserPin, kNewUserPinLen, kArg5));
    // Nothing is left open on the token: the handle opened before carries
    // a session that is gone.
    EXPECT_EQ(static_cast<int>(CKR_SESSION_HANDLE_INVALID), IsUserPINVerified(before.get()));

    SoftTokenControl control;
    // From here the record covers only the second opening, so the single C_OpenSession counted
    // below belongs to it.
    control.ResetRecord();
    CardPtr after = OpenOnlyCard();
    ASSERT_TRUE(after);
    const CK_SESSION_HANDLE newSession = reinterpret_cast<SlotEntry *>(after.get())->hSession;
    EXPECT_NE(0u, newSession);
    EXPECT_NE(oldSession, newSession);
    EXPECT_EQ(1u, control.CallCount("C_OpenSession"));
    EXPECT_EQ(KEY_OK, VerifyPIN(after.get(), PIN_TYPE_USER, kNewUserPin, kNewUserPinLen));
}

// With two tokens, the first entry of the slot list is the one found last:
// the token in the module's last slot.
TEST(InitCardTest, InitialisesTheFirstTokenOfTheSlotList) {
    TestToken one;
    one.slot = 1;
    one.label = "TOKEN ONE";
    TestToken two;
    two.slot = 2;
    two.label = "TOKEN TWO";
    TestStore store({one, two});
    ASSERT_EQ(KEY_OK, InitCard(kArg1, kArg2, kNewUserPin, kNewUserPinLen, kArg5));

    // The untouched token must still accept the fixture's PIN, which proves that InitCard changed
    // one token and not both.
    const unsigned char *oldPin = reinterpret_cast<const unsigned char *>(kUserPin);
    const int oldPinLen = static_cast<int>(std::strlen(kUserPin));
    CardHandle handle = nullptr;
    // Opening by label after the initialisation also relies on the token keeping its label.
    ASSERT_EQ(KEY_OK, OpenSpecCard(&handle, "TOKEN TWO"));
    CardPtr second(handle);
    EXPECT_EQ(KEY_OK, VerifyPIN(second.get(), PIN_TYPE_USER, kNewUserPin, kNewUserPinLen));
    ASSERT_EQ(KEY_OK, OpenSpecCard(&handle, "TOKEN ONE"));
    CardPtr first(handle);
    EXPECT_EQ(KEY_OK, VerifyPIN(first.get(), PIN_TYPE_USER, oldPin, oldPinLen));
}

TEST(InitCardTest, InitCardSpaceIgnoresItsLastTwoArguments) {
    TestStore store;
    ASSERT_EQ(KEY_OK, InitCard(kArg1, kArg2, kNewUserPin, kNewUserPinLen, kArg5));
    SoftTokenControl control;
    std::vector<unsigned char> fromInitCard = control.LastInitBlock();

    ASSERT_EQ(KEY_OK,
              InitCardSpace(kArg1, kArg2, kNewUserPin, kNewUserPinLen, kArg5, 0x7FFFFFFF, -1));
    EXPECT_EQ(WithoutPinAddress(fromInitCard), WithoutPinAddress(control.LastInitBlock()));
}

// The PIN is taken at the length the caller states, from a buffer that need
// not end in a zero byte: the module's entry, which reads up to one, gets a
// terminated copy, so it neither reads past the buffer nor sets another PIN
// than the one the library then logs in with.
TEST(InitCardTest, PinIsTakenAtItsStatedLengthWithoutATerminator) {
    TestStore store;
    const unsigned char longer[] = {'2', '4', '6', '8', '0', '1', '3', '5'};  // no terminator
    ASSERT_EQ(KEY_OK, InitCard(kArg1, kArg2, longer, 6, kArg5));
    CardPtr card = OpenOnlyCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(KEY_OK, VerifyPIN(card.get(), PIN_TYPE_USER, longer, 6));
    EXPECT_NE(KEY_OK, VerifyPIN(card.get(), PIN_TYPE_USER, longer, sizeof(longer)));
}

TEST(InitCardTest, TracesItsNameAndNoPin) {
    TestStore store;
    // Capturing starts before the call, so the exact counts below cover the whole of InitCard.
    TraceCapture traces;
    ASSERT_TRUE(traces.IsOpen());
    ASSERT_EQ(KEY_OK, InitCard(kArg1, kArg2, kNewUserPin, kNewUserPinLen, kArg5));
    EXPECT_EQ(1u, traces.Count("InitMirelToken_Private"));
    EXPECT_EQ(1u, traces.Count("OpenTokenSession"));
    // Built with an explicit length, so the search is for the 8 digits without a terminator.
    const std::string pin(reinterpret_cast<const char *>(kNewUserPin), kNewUserPinLen);
    for (const std::string &text : traces.Texts()) {
        EXPECT_EQ(std::string::npos, text.find(pin)) << text;
    }
}

// Names the module function made to fail and the code it returns, which InitCard must pass on
// unchanged.
struct StepFaultCase {
    const char *name;
    const char *function;
    CK_RV rv;
    bool loggedInAfter;  // the user login of the failed call is still in force
};

// C_SetPIN and C_Logout run after the login, so a failure there leaves the user logged in. These
// two rows come last, which lets the rows above start with nobody logged in.
const StepFaultCase kStepFaultCases[] = {
    {"MechanismList", "C_GetMechanismList", CKR_DEVICE_ERROR, false},
    {"TokenInfo", "C_GetTokenInfo", CKR_DEVICE_REMOVED, false},
    {"AuxiliaryInit", "E_Aux0", CKR_FUNCTION_FAILED, false},
    {"Login", "C_Login", CKR_PIN_INCORRECT, false},
    {"SetPin", "C_SetPIN", CKR_PIN_LEN_RANGE, true},
    {"Logout", "C_Logout", CKR_GENERAL_ERROR, true},
};

// A failing step is the result; the card opened afterwards still gets a
// slot session that works.
TEST(InitCardTest, FailingStepIsTheResultAndCardsStillOpen) {
    TestStore store;
    CardPtr first = OpenOnlyCard();
    SoftTokenControl control;
    for (const StepFaultCase &c : kStepFaultCases) {
        SCOPED_TRACE(c.name);
        control.SetFault(c.function, c.rv, true);
        EXPECT_EQ(static_cast<int>(c.rv),
                  InitCard(kArg1, kArg2, kNewUserPin, kNewUserPinLen, kArg5));
        // The faults go before the card is opened, so the check below runs against a module that
        // works again.
        control.ClearFaults();

        CardPtr after = OpenOnlyCard();
        ASSERT_TRUE(after);
        // PKCS#11 login state is shared by an application's sessions on a token, so a newly opened
        // card sees the login left by the failed call.
        EXPECT_EQ(c.loggedInAfter ? KEY_OK : KEY_ERR_NOT_LOGIN, IsUserPINVerified(after.get()));
    }
}

// A module that writes its whole mechanism list whatever room it is told of
// (as NSS's soft token does), and lists more than the library's least room:
// the real list, then filler of vendor mechanisms.
constexpr CK_ULONG kLongListCount = 300;
CK_C_GetMechanismList g_moduleGetMechanismList = nullptr;

CK_RV GetLongMechanismListIgnoringTheRoom(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list,
                                          CK_ULONG_PTR count) {
    CK_ULONG real = 0;
    CK_RV rv = g_moduleGetMechanismList(slot, nullptr, &real);
    if (rv != CKR_OK) return rv;
    if (list != nullptr) {
        std::vector<CK_MECHANISM_TYPE> mine(real);
        rv = g_moduleGetMechanismList(slot, mine.data(), &real);
        if (rv != CKR_OK) return rv;
        for (CK_ULONG i = 0; i < kLongListCount; ++i)
            list[i] = i < real ? mine[i] : CKM_VENDOR_DEFINED + 0x1000 + i;
    }
    *count = kLongListCount;
    return CKR_OK;
}

TEST(InitCardTest, LongMechanismListWrittenWhateverTheRoomFitsItsBuffer) {
    TestStore store;
    CDeviceList &devices = *GetDeviceList();
    ASSERT_TRUE(devices.EnsureFunctionLists());
    CK_FUNCTION_LIST_PTR p11 = devices.Functions();
    g_moduleGetMechanismList = p11->C_GetMechanismList;
    p11->C_GetMechanismList = GetLongMechanismListIgnoringTheRoom;
    EXPECT_EQ(KEY_OK, InitCard(kArg1, kArg2, kNewUserPin, kNewUserPinLen, kArg5));
    p11->C_GetMechanismList = g_moduleGetMechanismList;
    CardPtr card = OpenOnlyCard();
    ASSERT_TRUE(card);
    EXPECT_EQ(KEY_OK, VerifyPIN(card.get(), PIN_TYPE_USER, kNewUserPin, kNewUserPinLen));
}

}  // namespace
}  // namespace kavotest
