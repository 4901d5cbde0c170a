// SQLite as the soft token's store uses it: a file database whose
// transactions are atomic and whose write lock holds between connections.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

struct DbClose {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;

class SqliteStore : public testing::Test {
protected:
    void SetUp() override {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::filesystem::temp_directory_path() / ("kavo-deps-" + std::string(info->name()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        m_path = (m_dir / "store.db").string();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    Db Open() {
        sqlite3 *raw = nullptr;
        int rc = sqlite3_open_v2(m_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 nullptr);
        Db db(raw);
        EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errstr(rc);
        return db;
    }

    static int Exec(sqlite3 *db, const char *sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }

    static int Count(sqlite3 *db) {
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM objects", -1, &stmt, nullptr),
                  SQLITE_OK);
        int n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return n;
    }

    std::filesystem::path m_dir;
    std::string m_path;
};

TEST_F(SqliteStore, CommittedDataSurvivesReopenAndRolledBackDataDoesNot) {
    {
        Db db = Open();
        ASSERT_EQ(Exec(db.get(), "CREATE TABLE objects(id INTEGER PRIMARY KEY, value BLOB)"),
                  SQLITE_OK);
        ASSERT_EQ(Exec(db.get(), "BEGIN; INSERT INTO objects(value) VALUES (x'00ff'); COMMIT"),
                  SQLITE_OK);
        ASSERT_EQ(Exec(db.get(), "BEGIN; INSERT INTO objects(value) VALUES (x'01'); ROLLBACK"),
                  SQLITE_OK);
    }
    Db db = Open();
    EXPECT_EQ(Count(db.get()), 1);
}

TEST_F(SqliteStore, WriteLockHoldsAgainstASecondConnection) {
    Db first = Open();
    Db second = Open();
    ASSERT_EQ(Exec(first.get(), "CREATE TABLE objects(id INTEGER PRIMARY KEY, value BLOB)"),
              SQLITE_OK);
    ASSERT_EQ(Exec(first.get(), "BEGIN IMMEDIATE; INSERT INTO objects(value) VALUES (x'02')"),
              SQLITE_OK);
    EXPECT_EQ(Exec(second.get(), "BEGIN IMMEDIATE"), SQLITE_BUSY);
    ASSERT_EQ(Exec(first.get(), "COMMIT"), SQLITE_OK);
    EXPECT_EQ(Exec(second.get(), "BEGIN IMMEDIATE; COMMIT"), SQLITE_OK);
    EXPECT_EQ(Count(second.get()), 1);
}

}  // namespace
