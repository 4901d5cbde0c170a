#include "softtoken/store/Sql.h"

namespace kst {

SqlDb::~SqlDb() { Close(); }

int SqlDb::Open(const std::string &path, bool create) {
    Close();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Close();
        return rc;
    }
    // Other processes hold the write lock only for one short transaction.
    sqlite3_busy_timeout(m_db, 10000);
    return SQLITE_OK;
}

void SqlDb::Close() {
    if (m_dataVersion) sqlite3_finalize(m_dataVersion);
    m_dataVersion = nullptr;
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

int SqlDb::Exec(const char *sql) {
    if (!m_db) return SQLITE_MISUSE;
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

int SqlDb::DataVersion(int64_t &out) {
    if (!m_db) return SQLITE_MISUSE;
    if (!m_dataVersion) {
        int rc = sqlite3_prepare_v2(m_db, "PRAGMA data_version", -1, &m_dataVersion, nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    int rc = sqlite3_step(m_dataVersion);
    if (rc == SQLITE_ROW) out = sqlite3_column_int64(m_dataVersion, 0);
    sqlite3_reset(m_dataVersion);
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
    return SQLITE_OK;
}

SqlStmt::SqlStmt(SqlDb &db, const char *sql) {
    m_rc = db.Handle() ? sqlite3_prepare_v2(db.Handle(), sql, -1, &m_stmt, nullptr) : SQLITE_MISUSE;
}

SqlStmt::~SqlStmt() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

SqlStmt &SqlStmt::Bind(int index, int64_t v) {
    if (m_rc == SQLITE_OK) m_rc = sqlite3_bind_int64(m_stmt, index, v);
    return *this;
}

SqlStmt &SqlStmt::Bind(int index, const std::string &v) {
    if (m_rc == SQLITE_OK)
        m_rc = sqlite3_bind_text(m_stmt, index, v.data(), static_cast<int>(v.size()),
                                 SQLITE_TRANSIENT);
    return *this;
}

SqlStmt &SqlStmt::Bind(int index, const Bytes &v) {
    static const unsigned char kEmpty = 0;
    if (m_rc == SQLITE_OK)
        m_rc = sqlite3_bind_blob(m_stmt, index, v.empty() ? &kEmpty : v.data(),
                                 static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

int SqlStmt::Step() {
    if (m_rc != SQLITE_OK) return m_rc;
    return sqlite3_step(m_stmt);
}

int SqlStmt::Run() {
    int rc = Step();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int64_t SqlStmt::Int(int col) const { return sqlite3_column_int64(m_stmt, col); }

std::string SqlStmt::Text(int col) const {
    const unsigned char *p = sqlite3_column_text(m_stmt, col);
    int n = sqlite3_column_bytes(m_stmt, col);
    return p ? std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(n))
             : std::string();
}

Bytes SqlStmt::Blob(int col) const {
    size_t n = 0;
    const unsigned char *p = BlobView(col, n);
    return p ? Bytes(p, p + n) : Bytes();
}

const unsigned char *SqlStmt::BlobView(int col, size_t &n) const {
    // The pointer first: reading it may convert the value, which changes
    // its length.
    const unsigned char *p = static_cast<const unsigned char *>(sqlite3_column_blob(m_stmt, col));
    int len = sqlite3_column_bytes(m_stmt, col);
    n = p && len > 0 ? static_cast<size_t>(len) : 0;
    return p;
}

SqlTxn::SqlTxn(SqlDb &db) : m_db(db), m_rc(db.Exec("BEGIN IMMEDIATE")) {
    m_open = m_rc == SQLITE_OK;
}

SqlTxn::~SqlTxn() {
    if (m_open) m_db.Exec("ROLLBACK");
}

int SqlTxn::Commit() {
    if (!m_open) return m_rc == SQLITE_OK ? SQLITE_MISUSE : m_rc;
    int rc = m_db.Exec("COMMIT");
    if (rc == SQLITE_OK) m_open = false;
    return rc;
}

}  // namespace kst
