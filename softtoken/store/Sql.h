// Thin RAII wrappers over SQLite: a connection, a prepared statement and a
// write transaction. Results are SQLite result codes; the store turns them
// into PKCS#11 results.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "softtoken/sys/SysFiles.h"

namespace kst {

using Bytes = std::vector<unsigned char>;

class SqlDb {
public:
    SqlDb() = default;
    ~SqlDb();
    SqlDb(const SqlDb &) = delete;
    SqlDb &operator=(const SqlDb &) = delete;

    // Opens the database at path. Its writers (SqlTxn) take turns on the
    // lock file path + "-writer", so a writer waits for the one before it
    // and wakes as soon as that one commits; anything else that finds the
    // database busy retries after a short wait that grows from tens of
    // microseconds, for at most ten seconds in all.
    int Open(const std::string &path, bool create);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    int Exec(const char *sql);
    // Changes whenever another connection commits to the database.
    int DataVersion(int64_t &out);
    sqlite3 *Handle() const { return m_db; }

    // Puts the database in write-ahead journal mode, in which readers read
    // on while a writer commits. The mode is kept in the file: a database
    // in the rollback journal mode is converted once, by its first opening
    // here. A database that cannot change (a connection of another program
    // holding it in a transaction past the busy wait) stays as it is and
    // keeps working. The log is checkpointed into the database after each
    // commit that leaves it longer than kCheckpointPages pages, and kept
    // from growing past kRestartPages by a checkpoint that waits for the
    // readers still in it; a checkpointed log is cut back to kLogBytes.
    int UseWriteAheadLog();
    // "wal", "delete", ...: the database's journal mode.
    std::string JournalMode();

    static const int kCheckpointPages = 1000;
    static const int kRestartPages = 8000;
    static const int64_t kLogBytes = 4 * 1024 * 1024;

    // The writers' turn (SqlTxn): taken by the first of nested calls,
    // given back by the last.
    void TakeWriterTurn();
    void GiveWriterTurn();

private:
    static int OnBusy(void *self, int count);
    static int OnCommit(void *self, sqlite3 *db, const char *name, int pages);

    sqlite3 *m_db = nullptr;
    // Asked before every PKCS#11 call, so prepared once.
    sqlite3_stmt *m_dataVersion = nullptr;
    sys::FileLock m_writers;
    int m_turns = 0;
    std::chrono::steady_clock::time_point m_busySince;
};

class SqlStmt {
public:
    SqlStmt(SqlDb &db, const char *sql);
    ~SqlStmt();
    SqlStmt(const SqlStmt &) = delete;
    SqlStmt &operator=(const SqlStmt &) = delete;

    int Prepared() const { return m_rc; }
    SqlStmt &Bind(int index, int64_t v);
    SqlStmt &Bind(int index, const std::string &v);
    SqlStmt &Bind(int index, const Bytes &v);
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step();
    // Steps once and expects SQLITE_DONE; SQLITE_OK then.
    int Run();
    int64_t Int(int col) const;
    std::string Text(int col) const;
    Bytes Blob(int col) const;
    // The column's bytes where SQLite holds them, valid until the next
    // step; n gets their length.
    const unsigned char *BlobView(int col, size_t &n) const;

private:
    sqlite3_stmt *m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// The writers' turn and BEGIN IMMEDIATE on construction; rolled back unless
// committed, and the turn given back at the end either way.
class SqlTxn {
public:
    explicit SqlTxn(SqlDb &db);
    ~SqlTxn();
    SqlTxn(const SqlTxn &) = delete;
    SqlTxn &operator=(const SqlTxn &) = delete;
    int Started() const { return m_rc; }
    int Commit();

private:
    SqlDb &m_db;
    int m_rc;
    bool m_open = false;
    bool m_turn = false;
};

}  // namespace kst
