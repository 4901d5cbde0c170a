// The slot list: order, hot plug, lookups, limits, faults and its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavokey_mp.h"
#include "platform/NamedMutex.h"
#include "tests/support/Os.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

using kavotest::TestStore;
using kavotest::TestToken;

namespace {

// Whatever is not passed here, such as the serial number or whether the token is present, keeps
// the default of TestToken; tests that need another value set it on the returned copy.
TestToken Token(CK_SLOT_ID slot, const std::string &label, bool removable = true) {
    TestToken t;
    t.slot = slot;
    t.label = label;
    t.removable = removable;
    return t;
}

// The slot IDs of the list, front to back.
std::vector<CK_SLOT_ID> ListedSlots() {
    // Reads the list as it stands, without a refresh, so a test has to call Refresh() or
    // GetCardCount first to see a change in the store.
    CDeviceList &devices = *GetDeviceList();
    std::vector<CK_SLOT_ID> slots;
    for (unsigned int i = 0; i < devices.SlotCount(); ++i) {
        SlotEntry *entry = nullptr;
        if (devices.FindSlotArrayBySlotIndex(&entry, i) == KEY_OK) slots.push_back(entry->slotId);
    }
    return slots;
}

// GetCardCount serves as the refresh here. The check is EXPECT because the ASSERT macros return
// without a value and so cannot be used in a function that returns one; after a failure the test
// goes on with the count as it was left, 0 if nothing was written.
unsigned int Refresh() {
    unsigned int count = 0;
    EXPECT_EQ(GetCardCount(&count), KEY_OK);
    return count;
}

}  // namespace

TEST(SlotList, NewTokensGoToTheFrontInReverseModuleOrder) {
    TestStore store({Token(1, "ONE"), Token(2, "TWO")});
    EXPECT_EQ(Refresh(), 2u);
    // Slot 1 is met first and put in front, then slot 2 is put before it, which gives 2, 1.
    EXPECT_EQ(ListedSlots(), (std::vector<CK_SLOT_ID>{2, 1}));
    SlotEntry *first = nullptr;
    ASSERT_EQ(GetDeviceList()->FindSlotArray(&first), KEY_OK);
    EXPECT_EQ(first->slotId, 2u) << "the token of the module's last slot";

    // Tokens found later go in front of those already known.
    store.Add(Token(3, "THREE"));
    // The order within the new pair is reversed as well: 3 goes before 2, 1 and then 4 before 3,
    // which gives 4, 3, 2, 1.
    store.Add(Token(4, "FOUR"));
    EXPECT_EQ(Refresh(), 4u);
    EXPECT_EQ(ListedSlots(), (std::vector<CK_SLOT_ID>{4, 3, 2, 1}));
}

TEST(SlotList, RemovedTokenDropsOutAndComesBackWithANewSession) {
    TestStore store({Token(1, "ONE"), Token(2, "TWO")});
    EXPECT_EQ(Refresh(), 2u);
    CDeviceList &devices = *GetDeviceList();
    SlotEntry *entry = nullptr;
    ASSERT_EQ(devices.FindSlotArrayBySlotId(&entry, 1), KEY_OK);
    // The handle is copied out because the entry drops out of the list in the next refresh, after
    // which the pointer must not be read.
    const CK_SESSION_HANDLE before = entry->hSession;

    store.SetPresent(1, false);
    EXPECT_EQ(Refresh(), 1u);
    // Cleared so that the null check after the failed lookup proves the lookup wrote nothing.
    entry = nullptr;
    EXPECT_EQ(devices.FindSlotArrayBySlotId(&entry, 1), KEY_ERR_NO_KEY);
    EXPECT_EQ(entry, nullptr) << "output left as the caller set it";
    EXPECT_EQ(ListedSlots(), (std::vector<CK_SLOT_ID>{2}));

    store.SetPresent(1, true);
    EXPECT_EQ(Refresh(), 2u);
    ASSERT_EQ(devices.FindSlotArrayBySlotId(&entry, 1), KEY_OK);
    EXPECT_NE(entry->hSession, before);
    // A different handle alone could still be a dead one; asking the module about it shows that
    // the new session is open.
    CK_SESSION_INFO info;
    EXPECT_EQ(devices.Functions()->C_GetSessionInfo(entry->hSession, &info), CKR_OK);
    // Slot 1 stood behind slot 2 before. It returns as a newly found token and so goes to the
    // front.
    EXPECT_EQ(ListedSlots(), (std::vector<CK_SLOT_ID>{1, 2}));
}

// With a slot that is not removable, the entry and the token part ways: the entry stays listed,
// yet GetCardCount reports that there is no key.
TEST(SlotList, TokenGoneFromFixedSlotKeepsItsEntry) {
    TestStore store({Token(1, "FIXED", false)});
    EXPECT_EQ(Refresh(), 1u);
    store.SetPresent(1, false);
    // 77 is a count the store cannot give, so finding it again afterwards shows that the failed
    // call did not write its output.
    unsigned int count = 77;
    EXPECT_EQ(GetCardCount(&count), KEY_ERR_NO_KEY);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(GetDeviceList()->SlotCount(), 1u);
}

TEST(SlotList, NoTokenLeavesTheCountAlone) {
    const struct {
        const char *name;
        std::vector<TestToken> tokens;
    } cases[] = {
        {"no slots", {}},
        {"empty slot", {[] {
             // The slot exists but holds no token, unlike the case before it, where the module has
             // no slots at all.
             TestToken t = Token(1, "AWAY");
             t.present = false;
             return t;
         }()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The body runs in a child process and reports through its return value: 10 is a wrong
        // result, 11 a count that was written, 12 an OpenCard that did not fail or that set the
        // handle, and 0 is success.
        int rc = kavotest::RunInChild([&] {
            TestStore store(c.tokens);
            unsigned int count = 77;
            if (GetCardCount(&count) != KEY_ERR_NO_KEY) return 10;
            if (count != 77) return 11;
            CardHandle card = nullptr;
            if (OpenCard(&card) != KEY_ERR_NO_KEY || card != nullptr) return 12;
            return 0;
        });
        EXPECT_EQ(rc, 0);
    }
}

TEST(SlotList, SlotIdZeroIsNeverListed) {
    TestStore store({Token(0, "ZERO"), Token(3, "THREE")});
    EXPECT_EQ(Refresh(), 1u);
    EXPECT_EQ(ListedSlots(), (std::vector<CK_SLOT_ID>{3}));
    SlotEntry *entry = nullptr;
    // The token with slot ID 0 is present in the module, yet neither its ID nor its label finds
    // it. Other tests here rely on this when they use slot 0 to mean no match.
    EXPECT_EQ(GetDeviceList()->FindSlotArrayBySlotId(&entry, 0), KEY_ERR_NO_KEY);
    EXPECT_EQ(GetDeviceList()->FindSlotArrayByLabel(&entry, "ZERO"), KEY_ERR_NO_KEY);
}

// The module's slot-ID buffer is sized from its count: more tokens than a
// small fixed buffer holds are all listed.
TEST(SlotList, EveryTokenIsListedBeyondFive) {
    std::vector<TestToken> tokens;
    for (CK_SLOT_ID slot = 1; slot <= 9; ++slot) {
        tokens.push_back(Token(slot, "TOKEN " + std::to_string(slot)));
    }
    TestStore store(tokens);
    EXPECT_EQ(Refresh(), 9u);
    EXPECT_EQ(ListedSlots(), (std::vector<CK_SLOT_ID>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
    for (CK_SLOT_ID slot = 1; slot <= 9; ++slot) {
        // The nine labels differ only in their last digit, so a lookup that compared just the
        // beginning would return the wrong slot for most of them.
        SlotEntry *entry = nullptr;
        EXPECT_EQ(GetDeviceList()->FindSlotArrayByLabel(&entry,
                                                        ("TOKEN " + std::to_string(slot)).c_str()),
                  KEY_OK);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->slotId, slot);
    }
}

TEST(SlotList, IndexLookupBounds) {
    TestStore store({Token(1, "ONE")});
    EXPECT_EQ(Refresh(), 1u);
    // With one token only index 0 is valid; the count itself, 1, is already out of range. A bad
    // index is a parameter error, not a missing key.
    const struct {
        int index;
        int rc;
    } cases[] = {{0, KEY_OK}, {1, KEY_ERR_PARAM}, {2, KEY_ERR_PARAM}, {-1, KEY_ERR_PARAM}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        CardHandle card = nullptr;
        EXPECT_EQ(OpenCardByIndex(&card, c.index), c.rc);
        EXPECT_EQ(card != nullptr, c.rc == KEY_OK);
    }
}

TEST(SlotList, LabelMatchesWithoutTrailingBlanksOnly) {
    const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters
    // PKCS#11 pads a label with blanks to 32 bytes and does not terminate it. "ABC" is thus stored
    // with 29 blanks behind it, while the label of 32 characters leaves no blank to stop at and
    // must still match in full.
    TestStore store({Token(1, "ABC"), Token(2, ""), Token(3, full), Token(4, "A B")});
    EXPECT_EQ(Refresh(), 4u);
    const struct {
        std::string query;
        CK_SLOT_ID slot;  // 0: no match
    } cases[] = {
        {"ABC", 1}, {"abc", 0}, {"ABC ", 0},
        {"AB", 0},  {" ", 2},  // an all-blank label keeps its first blank
        {"", 0},    {full, 3},  {full.substr(0, 31), 0},
        {"A B", 4},  // inner blanks stay
        {"A", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("'" + c.query + "'");
        SlotEntry *entry = nullptr;
        // Only the stored label is trimmed, not the query: "ABC " fails against a label that trims
        // to "ABC". The empty label trims to one blank, so " " finds slot 2 and "" finds nothing.
        int rc = GetDeviceList()->FindSlotArrayByLabel(&entry, c.query.c_str());
        if (c.slot == 0) {
            EXPECT_EQ(rc, KEY_ERR_NO_KEY);
            EXPECT_EQ(entry, nullptr);
        } else {
            EXPECT_EQ(rc, KEY_OK);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->slotId, c.slot);
        }
    }
    SlotEntry *entry = nullptr;
    // A null label is an ordinary miss, with the same code as an unknown one.
    EXPECT_EQ(GetDeviceList()->FindSlotArrayByLabel(&entry, nullptr), KEY_ERR_NO_KEY);
}

TEST(SlotList, SerialNumberComparedExactly) {
    TestToken a = Token(1, "ONE");
    // Eight characters are set here, and the lookup matches them followed by eight blanks. The
    // same text filled up with NUL bytes is a different serial number.
    a.serial = "SER-0001";
    TestToken b = Token(2, "TWO");
    b.serial = "SER-0002";
    TestStore store({a, b});
    EXPECT_EQ(Refresh(), 2u);
    const struct {
        std::string serial;  // the 16 bytes given
        CK_SLOT_ID slot;
    } cases[] = {
        {"SER-0001        ", 1},
        {"SER-0002        ", 2},
        {std::string("SER-0001\0\0\0\0\0\0\0\0", 16), 0},
        {"ser-0001        ", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.serial);
        // The lookup receives a bare pointer without a length, so each case must supply all 16
        // bytes. This also catches a case whose literal was cut at its first NUL.
        ASSERT_EQ(c.serial.size(), 16u);
        SlotEntry *entry = nullptr;
        int rc = GetDeviceList()->FindSlotArrayBySerialNum(
            &entry, reinterpret_cast<const unsigned char *>(c.serial.data()));
        EXPECT_EQ(rc, c.slot == 0 ? KEY_ERR_NO_KEY : KEY_OK);
        // A miss leaves the pointer null, which counts as slot 0 here, so one comparison covers
        // both outcomes.
        EXPECT_EQ(entry ? entry->slotId : 0, c.slot);
    }
}

// A module failure ends the refresh with its code; a failing slot is
// reported only when it is the last one the refresh updates.
TEST(SlotList, ModuleFaultsDuringRefresh) {
    const struct {
        const char *function;
        CK_RV rv;
        bool once;
        int rc;
        std::vector<CK_SLOT_ID> listed;
    } cases[] = {
        {"C_GetSlotList", CKR_DEVICE_ERROR, true, CKR_DEVICE_ERROR, {}},
        {"C_GetSlotInfo", CKR_GENERAL_ERROR, false, CKR_GENERAL_ERROR, {}},
        {"C_OpenSession", CKR_SESSION_COUNT, false, CKR_SESSION_COUNT, {}},
        // Slot 1 fails, slot 2 (updated last) succeeds.
        {"C_OpenSession", CKR_SESSION_COUNT, true, KEY_OK, {2}},
        {"C_GetSlotInfo", CKR_GENERAL_ERROR, true, KEY_OK, {2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.function) + (c.once ? " once" : ""));
        // Each case runs its first refresh in a process of its own, so the expected lists do not
        // depend on what an earlier case left behind.
        int rc = kavotest::RunInChild([&] {
            TestStore store({Token(1, "ONE"), Token(2, "TWO")});
            kavotest::SoftTokenControl control;
            if (!control.Available()) return 10;
            // The fault is set before the first GetCardCount, so it hits the very refresh that
            // would fill the list.
            control.SetFault(c.function, c.rv, c.once);
            unsigned int count = 77;
            if (GetCardCount(&count) != c.rc) return 11;
            if (c.rc != KEY_OK && count != 77) return 12;
            if (ListedSlots() != c.listed) return 13;
            // With the faults gone, the next refresh must list both tokens: a failed slot is tried
            // again, not left out for good.
            control.ClearFaults();
            if (GetCardCount(&count) != KEY_OK || count != 2) return 14;
            return 0;
        });
        EXPECT_EQ(rc, 0) << "11: result, 12: count written, 13: list, 14: no recovery";
    }
}

// Every walk over the list waits for the named lock, which another process
// may hold; its death releases it.
TEST(SlotList, WalksWaitForTheLockOfOtherProcesses) {
    TestStore store({Token(1, "ONE")});
    kavotest::ChildProcess holder([] {
        std::unique_ptr<platform::NamedMutex> mutex(
            platform::NamedMutex::Create("{FB12B08A-3A03-4795-85A9-35184584BDA6}"));
        if (!mutex) return 2;
        mutex->Lock();
        kavotest::ChildProcess::Signal();
        // The holder never unlocks, so the waiting refresh can go on only once this process has
        // been killed.
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    // Waiting for the signal makes sure that the lock is held before the caller starts; otherwise
    // the refresh could get in first.
    ASSERT_TRUE(holder.WaitSignal(5000));
    std::atomic<bool> done{false};
    unsigned int count = 0;
    std::thread caller([&] {
        GetCardCount(&count);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "the refresh ran while another process held the lock";
    holder.Kill();
    // The join orders the thread's write to count before the read below, as count is a plain
    // integer. The done flag is atomic because it is read while the thread still runs.
    caller.join();
    EXPECT_EQ(count, 1u);
}

namespace {

// C_GetSlotList of the module, with a token plugged in right after the
// call that counts the slots: the refresh's second call then finds one
// token more than it made room for.
CK_C_GetSlotList g_moduleGetSlotList = nullptr;
// C_GetSlotList has no context argument, so its replacement finds the original function and the
// store through these variables. The pointer refers to the test's own store and is valid only
// while that lives.
kst::StoreAdmin *g_plugAdmin = nullptr;
bool g_plugged = false;

// The plugging comes after the real call, so the count returned is still the old one: it says 1,
// slot 2 appears, and the second call offers room for 1 while there are 2. The flag limits this to
// the first counting call.
CK_RV GetSlotListThenPlugIn(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    CK_RV rv = g_moduleGetSlotList(present, list, count);
    if (list == nullptr && !g_plugged) {
        g_plugged = true;
        g_plugAdmin->SetPresent(2, true);
    }
    return rv;
}

}  // namespace

// A module whose list keeps growing between the count and the list.
static CK_RV GetSlotListAlwaysTooSmall(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    CK_RV rv = g_moduleGetSlotList(present, list, count);
    return list != nullptr && rv == CKR_OK ? CKR_BUFFER_TOO_SMALL : rv;
}

TEST(SlotList, TokenArrivingDuringTheRefreshIsListedByAskingAgain) {
    TestToken late = Token(2, "LATE");
    late.present = false;
    TestStore store({Token(1, "ONE"), late});
    CDeviceList &devices = *GetDeviceList();
    ASSERT_TRUE(devices.EnsureFunctionLists());
    CK_FUNCTION_LIST_PTR p11 = devices.Functions();
    g_moduleGetSlotList = p11->C_GetSlotList;
    g_plugAdmin = &store.Admin();
    p11->C_GetSlotList = GetSlotListThenPlugIn;

    unsigned int count = 77;
    EXPECT_EQ(GetCardCount(&count), KEY_OK);
    EXPECT_EQ(count, 2u) << "the token plugged in between the two calls is listed";
    EXPECT_TRUE(g_plugged);
    p11->C_GetSlotList = g_moduleGetSlotList;
}

TEST(SlotList, ListThatNeverSettlesEndsTheRefreshAfterAFewTries) {
    TestStore store({Token(1, "ONE")});
    CDeviceList &devices = *GetDeviceList();
    ASSERT_TRUE(devices.EnsureFunctionLists());
    CK_FUNCTION_LIST_PTR p11 = devices.Functions();
    g_moduleGetSlotList = p11->C_GetSlotList;
    p11->C_GetSlotList = GetSlotListAlwaysTooSmall;

    unsigned int count = 77;
    EXPECT_EQ(GetCardCount(&count), static_cast<int>(CKR_BUFFER_TOO_SMALL));
    EXPECT_EQ(count, 77u);
    p11->C_GetSlotList = g_moduleGetSlotList;

    EXPECT_EQ(Refresh(), 1u) << "the next refresh lists the token";
}
