// The store under the module: hot plug, protection at rest, damage, other
// processes and crashes.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "softtoken/store/Store.h"
#include "tests/softtoken/ModuleFixture.h"
#include "tests/support/Os.h"

namespace kstest {
namespace {

std::string StoreFile(kavotest::TestStore &st) {
    return st.Admin().Dir() + "/" + kst::Store::FileName();
}

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(ModuleTest, RemovalIsSeenAtTheNextSlotQueryAndEndsSessions) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    Store().SetPresent(1, false);
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
    CK_TOKEN_INFO ti{};
    EXPECT_EQ(f->C_GetTokenInfo(1, &ti), CKR_TOKEN_NOT_PRESENT);
    Store().SetPresent(1, true);
    ASSERT_EQ(f->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    // The old session stays invalid, and the login is gone.
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE s2 = Open();
    ASSERT_EQ(f->C_GetSessionInfo(s2, &info), CKR_OK);
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);
}

TEST_F(ModuleTest, QuickRemoveAndReinsertStillEndsSessions) {
    CK_SESSION_HANDLE s = Open();
    Store().SetPresent(1, false);
    Store().SetPresent(1, true);
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(ModuleTest, SlotEventsReportEachRemovalAndInsertionOnce) {
    CK_SLOT_ID slot = 99;
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    int reserved = 0;
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, &reserved), CKR_ARGUMENTS_BAD);
    // The state at C_Initialize is no event.
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    Store().SetPresent(1, false);
    ASSERT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
    // A removal and reinsertion between two looks is still a change.
    Store().SetPresent(1, true);
    Store().SetPresent(1, false);
    Store().SetPresent(1, true);
    slot = 99;
    ASSERT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(ModuleTest, BlockingSlotEventWaitsForTheChangeAndEndsWithFinalize) {
    CK_SLOT_ID slot = 99;
    std::thread remover([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Store().SetPresent(1, false);
    });
    EXPECT_EQ(f->C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    remover.join();
    EXPECT_EQ(slot, 1u);

    CK_RV waited = CKR_OK;
    std::thread waiter([&] { waited = f->C_WaitForSlotEvent(0, &slot, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Other calls go on while one thread waits.
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    waiter.join();
    EXPECT_EQ(waited, CKR_CRYPTOKI_NOT_INITIALIZED);
    f = nullptr;  // finalised already
}

TEST_F(ModuleTest, SlotsAddedAndRemovedWhileRunning) {
    kavotest::TestToken t;
    t.slot = 0;
    Store().Add(t);
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 2u);
    CK_SESSION_HANDLE s = Open(0);
    ASSERT_EQ(Store().Admin().RemoveSlot(0), CKR_OK);
    ASSERT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(ModuleTest, SecretsAreNotStoredInTheClear) {
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    MakeData(s, "private-file", "PLAINTEXT-MARKER-PRIVATE", true, true);
    MakeData(s, "public-file", "PLAINTEXT-MARKER-PUBLIC", true, false);
    std::string db = ReadAll(StoreFile(Store()));
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(db.find("PLAINTEXT-MARKER-PRIVATE"), std::string::npos);
    EXPECT_EQ(db.find("private-file"), std::string::npos);
    EXPECT_NE(db.find("PLAINTEXT-MARKER-PUBLIC"), std::string::npos);
    EXPECT_EQ(db.find(kavotest::kUserPin), std::string::npos);
    EXPECT_EQ(db.find(kavotest::kSoPin), std::string::npos);
}

struct Damage {
    const char *name;
    // Keeps the first `keep` bytes of the store file (all when -1) and
    // overwrites the rest with garbage, or cuts it there (cut).
    long keep;
    bool cut;
};

class DamagedStoreTest : public ModuleTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStoreTest, GivesDeviceErrorNeverACrash) {
    CK_SESSION_HANDLE s = Open();
    for (int i = 0; i < 20; ++i) MakeData(s, "file" + std::to_string(i), std::string(1500, 'v'));
    Restart();
    std::string path = StoreFile(Store());
    std::string db = ReadAll(path);
    ASSERT_GT(db.size(), 8192u);
    size_t keep = GetParam().keep < 0 ? db.size() / 2 : static_cast<size_t>(GetParam().keep);
    if (GetParam().cut) {
        db.resize(keep);
    } else {
        for (size_t i = keep; i < db.size(); ++i) db[i] = static_cast<char>(0x5A ^ (i * 31));
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << db;
    CK_ULONG n = 0;
    CK_RV rv = f->C_GetSlotList(CK_FALSE, nullptr, &n);
    if (rv == CKR_OK) {
        // The slot table may survive; the objects cannot.
        CK_TOKEN_INFO ti{};
        rv = f->C_GetTokenInfo(1, &ti);
    }
    EXPECT_EQ(rv, CKR_DEVICE_ERROR);
    EXPECT_EQ(f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &s), CKR_DEVICE_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedStoreTest,
                         ::testing::Values(Damage{"AllGarbage", 0, false},
                                           Damage{"HeaderKeptPagesGarbage", 100, false},
                                           Damage{"SecondHalfGarbage", -1, false},
                                           Damage{"CutInHalf", -1, true}),
                         [](const ::testing::TestParamInfo<Damage> &i) { return i.param.name; });

TEST(StoreFileTest, NewStoreIsPrivateToTheUser) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX file modes";
#else
    std::string dir = kavotest::MakeTempDir("kst-mode");
    kst::StoreAdmin admin(dir + "/a/b");
    ASSERT_EQ(admin.Create(), CKR_OK);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/a/b/" + kst::Store::FileName()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kavotest::RemoveTree(dir);
#endif
}

TEST_F(ModuleTest, DamagedTokenRecordIsNotRecognised) {
    {
        kst::Store st;
        ASSERT_EQ(st.Open(Store().Admin().Dir(), false), CKR_OK);
        ASSERT_EQ(st.Db().Exec("UPDATE slots SET settings = x'0102' WHERE id = 1"), SQLITE_OK);
    }
    CK_TOKEN_INFO ti{};
    EXPECT_EQ(f->C_GetTokenInfo(1, &ti), CKR_TOKEN_NOT_RECOGNIZED);
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
}

TEST_F(ModuleTest, DamagedObjectRowGivesDeviceError) {
    CK_SESSION_HANDLE s = Open();
    MakeData(s, "file", "v");
    {
        kst::Store st;
        ASSERT_EQ(st.Open(Store().Admin().Dir(), false), CKR_OK);
        ASSERT_EQ(st.Db().Exec("UPDATE objects SET body = x'FFFFFFFF00'; "
                               "UPDATE slots SET obj_gen = obj_gen + 1"),
                  SQLITE_OK);
    }
    EXPECT_EQ(f->C_FindObjectsInit(s, nullptr, 0), CKR_DEVICE_ERROR);
}

TEST_F(ModuleTest, TwoProcessesSeeEachOthersObjects) {
#ifdef _WIN32
    GTEST_SKIP() << "child processes start as copies of the test, on the native build only";
#endif
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    MakeData(s, "from-parent", "p", true, true);
    // The child is a fresh application on the same store.
    kavotest::ChildProcess child([&]() -> int {
        if (f->C_Finalize(nullptr) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) return 10;
        CK_SESSION_HANDLE cs = 0;
        if (f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &cs))
            return 11;
        if (f->C_Login(cs, CKU_USER, Pin(kavotest::kUserPin), PinLen(kavotest::kUserPin)))
            return 12;
        std::string label = "from-parent";
        CK_ATTRIBUTE t = {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())};
        CK_OBJECT_HANDLE h = 0;
        CK_ULONG n = 0;
        if (f->C_FindObjectsInit(cs, &t, 1) || f->C_FindObjects(cs, &h, 1, &n) || n != 1) return 13;
        f->C_FindObjectsFinal(cs);
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        std::string name = "from-child";
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_TOKEN, &yes, 1},
                               {CKA_PRIVATE, &yes, 1},
                               {CKA_LABEL, name.data(), static_cast<CK_ULONG>(name.size())}};
        return f->C_CreateObject(cs, tmpl, std::size(tmpl), &h) == CKR_OK ? 0 : 14;
    });
    ASSERT_EQ(child.Wait(), 0);
    std::string label = "from-child";
    EXPECT_EQ(Find(s, {{CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())}}).size(), 1u);
}

// An object this process has loaded and another process then changes: the
// next call here sees the new value, for a public and a private object.
class ChangedElsewhereTest : public ModuleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChangedElsewhereTest, LoadedObjectShowsTheOtherProcesssChange) {
#ifdef _WIN32
    GTEST_SKIP() << "child processes start as copies of the test, on the native build only";
#endif
    bool priv = GetParam();
    CK_SESSION_HANDLE s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    CK_OBJECT_HANDLE h = MakeData(s, "shared", "before", true, priv);
    ASSERT_EQ(Attr(s, h, CKA_VALUE), Bytes({'b', 'e', 'f', 'o', 'r', 'e'}));
    kavotest::ChildProcess child([&]() -> int {
        if (f->C_Finalize(nullptr) != CKR_OK || f->C_Initialize(nullptr) != CKR_OK) return 10;
        CK_SESSION_HANDLE cs = 0;
        if (f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &cs))
            return 11;
        if (f->C_Login(cs, CKU_USER, Pin(kavotest::kUserPin), PinLen(kavotest::kUserPin)))
            return 12;
        std::string value = "after";
        CK_ATTRIBUTE t = {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())};
        return f->C_SetAttributeValue(cs, h, &t, 1) == CKR_OK ? 0 : 13;
    });
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(Attr(s, h, CKA_VALUE), Bytes({'a', 'f', 't', 'e', 'r'}));
    std::string value = "after";
    EXPECT_EQ(Find(s, {{CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}}),
              std::vector<CK_OBJECT_HANDLE>{h});
}

INSTANTIATE_TEST_SUITE_P(Objects, ChangedElsewhereTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "Private" : "Public";
                         });

TEST_F(ModuleTest, KilledWriterLeavesTheLastCommittedState) {
#ifdef _WIN32
    GTEST_SKIP() << "child processes start as copies of the test, on the native build only";
#endif
    CK_SESSION_HANDLE s = Open();
    MakeData(s, "before", "v");
    kavotest::ChildProcess child([&]() -> int {
        f->C_Finalize(nullptr);
        f->C_Initialize(nullptr);
        CK_SESSION_HANDLE cs = 0;
        f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &cs);
        f->C_Login(cs, CKU_USER, Pin(kavotest::kUserPin), PinLen(kavotest::kUserPin));
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        std::string value(2000, 'w');
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_TOKEN, &yes, 1},
                               {CKA_PRIVATE, &yes, 1},
                               {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}};
        for (int i = 0;; ++i) {
            CK_OBJECT_HANDLE h = 0;
            if (f->C_CreateObject(cs, tmpl, std::size(tmpl), &h) != CKR_OK) return 1;
            if (i == 3) kavotest::ChildProcess::Signal();
            if (i > 20) {  // keep the store below its memory figure
                f->C_DestroyObject(cs, h);
            }
        }
    });
    ASSERT_TRUE(child.WaitSignal(10000));
    child.Kill();
    child.Wait();
    Restart();
    s = Open();
    ASSERT_EQ(Login(s), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    std::vector<CK_OBJECT_HANDLE> all = Find(s, {{CKA_CLASS, &cls, sizeof cls}});
    EXPECT_GE(all.size(), 5u);
    for (CK_OBJECT_HANDLE h : all) {
        Bytes v = Attr(s, h, CKA_VALUE);
        EXPECT_TRUE(v.size() == 1 || v == Bytes(2000, 'w'));
    }
    EXPECT_EQ(Find(s, {}).size(), all.size());
}

}  // namespace
}  // namespace kstest
