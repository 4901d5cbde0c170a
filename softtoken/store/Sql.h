// Thin RAII wrappers over SQLite: a connection, a prepared statement and a
// write transaction. Results are SQLite result codes; the store turns them
// into PKCS#11 results.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst {

using Bytes = std::vector<unsigned char>;

class SqlDb {
public:
    SqlDb() = default;
    ~SqlDb();
    SqlDb(const SqlDb &) = delete;
    SqlDb &operator=(const SqlDb &) = delete;

    int Open(const std::string &path, bool create);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    int Exec(const char *sql);
    // Changes whenever another connection commits to the database.
    int DataVersion(int64_t &out);
    sqlite3 *Handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
    // Asked before every PKCS#11 call, so prepared once.
    sqlite3_stmt *m_dataVersion = nullptr;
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

// BEGIN IMMEDIATE on construction; rolled back unless committed.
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
};

}  // namespace kst
