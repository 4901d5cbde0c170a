// The store under the module: hot plug, protection at rest, damage, other
// processes and crashes.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "softtoken/store/Store.h"
#include "tests/softtoken/ModuleFixture.h"
#include "tests/support/Os.h"

namespace kstest {
namespace {

// Tests what the module makes of a store that changes beneath it. Tokens are pulled and slots
// added through Store(), the file is overwritten, rows are edited through a second kst::Store, and
// child processes write to the same directory. After each change the test calls the module again
// and checks that it notices, reports a fitting error or shows the new data. StoreFile and ReadAll
// give the raw bytes of the database for the tests that look at or damage the file itself.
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

// No module call comes between the two changes, so the token looks present both before and after.
// Comparing presence alone would miss the swap and keep the session alive.
TEST_F(ModuleTest, QuickRemoveAndReinsertStillEndsSessions) {
    CK_SESSION_HANDLE s = Open();
    Store().SetPresent(1, false);
    Store().SetPresent(1, true);
    CK_SESSION_INFO info{};
    EXPECT_EQ(f->C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(ModuleTest, SlotEventsReportEachRemovalAndInsertionOnce) {
    // 99 is no configured slot, so a later value of 1 proves that the call wrote it.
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
    // Three changes since the last look collapse into one event for the slot, and the next poll
    // finds nothing.
    Store().SetPresent(1, false);
    Store().SetPresent(1, true);
    slot = 99;
    ASSERT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_OK);
    EXPECT_EQ(slot, 1u);
    EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr), CKR_NO_EVENT);
}

TEST_F(ModuleTest, BlockingSlotEventWaitsForTheChangeAndEndsWithFinalize) {
    CK_SLOT_ID slot = 99;
    // The delay lets the main thread reach the blocking call first, so the change arrives while it
    // waits. Flags of 0 ask for blocking.
    std::thread remover([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Store().SetPresent(1, false);
    });
    EXPECT_EQ(f->C_WaitForSlotEvent(0, &slot, nullptr), CKR_OK);
    remover.join();
    EXPECT_EQ(slot, 1u);

    CK_RV waited = CKR_OK;
    // The waiter writes waited and slot by reference. The test reads waited only after the join,
    // so the two threads do not race on it.
    std::thread waiter([&] { waited = f->C_WaitForSlotEvent(0, &slot, nullptr); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Other calls go on while one thread waits.
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    // Finalize has to wake the waiting thread. If it did not, the join below would hang.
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
    // The slot goes away with a session open on it. The session must end with it, just as on a
    // token removal.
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
    // What the store holds on disk: the database and its write-ahead log.
    std::string db = ReadAll(StoreFile(Store())) + ReadAll(StoreFile(Store()) + "-wal");
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(db.find("PLAINTEXT-MARKER-PRIVATE"), std::string::npos);
    EXPECT_EQ(db.find("private-file"), std::string::npos);
    EXPECT_NE(db.find("PLAINTEXT-MARKER-PUBLIC"), std::string::npos);
    EXPECT_EQ(db.find(kavotest::kUserPin), std::string::npos);
    EXPECT_EQ(db.find(kavotest::kSoPin), std::string::npos);
}

// One way to ruin the store file. The name becomes part of the test name, so it must be unique and
// made of letters, digits or underscores.
struct Damage {
    const char *name;
    // Keeps the first `keep` bytes of the store file (all when -1) and
    // overwrites the rest with garbage, or cuts it there (cut).
    long keep;
    // True shortens the file to the kept bytes; false leaves its length alone and fills the rest
    // with garbage.
    bool cut;
};

class DamagedStoreTest : public ModuleTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedStoreTest, GivesDeviceErrorNeverACrash) {
    CK_SESSION_HANDLE s = Open();
    // Twenty values of 1500 bytes make 30000 bytes, enough to spread the objects over many
    // database pages so that the damage reaches them.
    for (int i = 0; i < 20; ++i) MakeData(s, "file" + std::to_string(i), std::string(1500, 'v'));
    Restart();
    std::string path = StoreFile(Store());
    std::string db = ReadAll(path);
    ASSERT_GT(db.size(), 8192u);
    // A negative keep stands for half the file: of 40000 bytes, 20000 are kept. The size check
    // above ensures that a keep of 100 also falls inside the file. SQLite's header is 100 bytes
    // long, so that case leaves the header whole and spoils what follows.
    size_t keep = GetParam().keep < 0 ? db.size() / 2 : static_cast<size_t>(GetParam().keep);
    if (GetParam().cut) {
        db.resize(keep);
    } else {
        // The pattern depends only on the position, so each run does the same damage. At i = 100
        // the product is 3100, its low byte is 0x1C, and the byte written is 0x46.
        for (size_t i = keep; i < db.size(); ++i) db[i] = static_cast<char>(0x5A ^ (i * 31));
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << db;
    CK_ULONG n = 0;
    // Damage may show up in the slot list or only once the token is read, so either call may give
    // the error. Opening a session must fail in both cases.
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
    // Neither a nor b exists yet, so Create has to make the whole path as well as the file.
    kst::StoreAdmin admin(dir + "/a/b");
    ASSERT_EQ(admin.Create(), CKR_OK);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/a/b").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
    // directory or read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((dir + "/a/b/" + kst::Store::FileName()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    kavotest::RemoveTree(dir);
#endif
}

// The journal mode a database file's header records: 1 for the rollback
// journal, 2 for the write-ahead log (bytes 18 and 19).
int HeaderJournalMode(const std::string &path) {
    std::string head = ReadAll(path).substr(0, 20);
    if (head.size() < 20 || head[18] != head[19]) return 0;
    return head[18];
}

// A store an earlier version wrote, in the rollback journal mode, opens
// with its objects and is in the write-ahead mode from then on.
TEST_F(ModuleTest, StoreInTheRollbackJournalModeIsConvertedInPlace) {
    CK_SESSION_HANDLE s = Open();
    MakeData(s, "kept", "through the conversion");
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    const std::string path = StoreFile(Store());
    EXPECT_EQ(HeaderJournalMode(path), 2);
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_EQ(HeaderJournalMode(path), 1);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(HeaderJournalMode(path), 2);
    s = Open();
    std::string label = "kept";
    std::vector<CK_OBJECT_HANDLE> found =
        Find(s, {{CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())}});
    ASSERT_EQ(found.size(), 1u);
    const std::string value = "through the conversion";
    EXPECT_EQ(Attr(s, found[0], CKA_VALUE), Bytes(value.begin(), value.end()));
    kst::Store second;
    ASSERT_EQ(second.Open(Store().Admin().Dir(), false), CKR_OK);
    EXPECT_EQ(second.Db().JournalMode(), "wal");
}

// Many short writes: the log is checkpointed and starts again from its
// beginning, so it never holds much more than the checkpoint's pages.
TEST(StoreLogTest, WriteAheadLogStaysBoundedUnderManyWrites) {
    std::string dir = kavotest::MakeTempDir("kst-wal");
    {
        kst::Store store;
        ASSERT_EQ(store.Open(dir, true), CKR_OK);
        ASSERT_EQ(store.InsertSlot(kst::SlotSettings()), CKR_OK);
        ASSERT_EQ(store.Db().JournalMode(), "wal");
        const std::string log = dir + "/" + kst::Store::FileName() + "-wal";
        const long long pageSize = 4096 + 24;  // a page and its frame header
        long long largest = 0;
        for (int i = 0; i < 2500; ++i) {
            kst::SqlTxn txn(store.Db());
            ASSERT_EQ(txn.Started(), SQLITE_OK);
            kst::ObjectRow row;
            row.slot = 1;
            row.body = kst::Bytes(3000, static_cast<unsigned char>(i));
            row.size = static_cast<CK_ULONG>(row.body.size());
            ASSERT_EQ(store.InsertObject(row), CKR_OK);
            if (i % 2 == 1) {
                ASSERT_EQ(store.DeleteObject(row.id - 1), CKR_OK);
            }
            ASSERT_EQ(txn.Commit(), SQLITE_OK);
            struct stat st {};
            if (stat(log.c_str(), &st) == 0) largest = std::max<long long>(largest, st.st_size);
        }
        EXPECT_GT(largest, 0);
        EXPECT_LE(largest, (kst::SqlDb::kCheckpointPages + 16) * pageSize);
    }
    kavotest::RemoveTree(dir);
}

// A writer of another connection waits for the one whose transaction is
// open and then commits; a reader reads the committed state meanwhile.
TEST(StoreLogTest, WritersTakeTurnsAndReadersReadOn) {
    std::string dir = kavotest::MakeTempDir("kst-turns");
    {
        kst::Store first, second, reader;
        ASSERT_EQ(first.Open(dir, true), CKR_OK);
        ASSERT_EQ(first.InsertSlot(kst::SlotSettings()), CKR_OK);
        ASSERT_EQ(second.Open(dir, false), CKR_OK);
        ASSERT_EQ(reader.Open(dir, false), CKR_OK);
        auto count = [](kst::Store &st) {
            std::vector<kst::ObjectRow> rows;
            EXPECT_EQ(st.LoadObjects(1, rows), CKR_OK);
            return rows.size();
        };
        auto insert = [](kst::Store &st) {
            kst::ObjectRow row;
            row.slot = 1;
            row.body = kst::Bytes(10, 1);
            row.size = 10;
            return st.InsertObject(row);
        };
        std::atomic<bool> secondDone{false};
        CK_RV secondRv = CKR_GENERAL_ERROR;
        std::thread other;
        {
            kst::SqlTxn txn(first.Db());
            ASSERT_EQ(txn.Started(), SQLITE_OK);
            ASSERT_EQ(insert(first), CKR_OK);
            other = std::thread([&]() {
                kst::SqlTxn txn2(second.Db());
                secondRv = txn2.Started() == SQLITE_OK ? insert(second) : CKR_DEVICE_ERROR;
                if (secondRv == CKR_OK) secondRv = kst::Store::Rv(txn2.Commit());
                secondDone = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(secondDone);
            EXPECT_EQ(count(reader), 0u);
            ASSERT_EQ(txn.Commit(), SQLITE_OK);
        }
        other.join();
        EXPECT_EQ(secondRv, CKR_OK);
        EXPECT_EQ(count(reader), 2u);
    }
    kavotest::RemoveTree(dir);
}

TEST_F(ModuleTest, DamagedTokenRecordIsNotRecognised) {
    {
        // A second handle on the same directory edits the row behind the module's back. The inner
        // scope destroys it before the module is called.
        kst::Store st;
        ASSERT_EQ(st.Open(Store().Admin().Dir(), false), CKR_OK);
        ASSERT_EQ(st.Db().Exec("UPDATE slots SET settings = x'0102' WHERE id = 1"), SQLITE_OK);
    }
    CK_TOKEN_INFO ti{};
    EXPECT_EQ(f->C_GetTokenInfo(1, &ti), CKR_TOKEN_NOT_RECOGNIZED);
    CK_ULONG n = 0;
    // Damage to one token's settings stays with that token: the slot is still listed.
    EXPECT_EQ(f->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
}

TEST_F(ModuleTest, DamagedObjectRowGivesDeviceError) {
    CK_SESSION_HANDLE s = Open();
    MakeData(s, "file", "v");
    {
        kst::Store st;
        ASSERT_EQ(st.Open(Store().Admin().Dir(), false), CKR_OK);
        // The module has just stored this object itself. Raising obj_gen along with the body marks
        // the objects as changed, so that the module reads the damaged row again.
        ASSERT_EQ(st.Db().Exec("UPDATE objects SET body = x'FFFFFFFF00'; "
                               "UPDATE slots SET obj_gen = obj_gen + 1"),
                  SQLITE_OK);
    }
    // An empty template matches every object, so the search has to read the damaged row and fails
    // at the start.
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
