#include "softtoken/store/Sql.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace kst {

namespace {

// How long a call waits for a busy database before it fails: other
// connections hold it only for one short transaction.
constexpr std::chrono::seconds kBusyLimit(10);

}  // namespace

SqlDb::~SqlDb() { Close(); }

int SqlDb::OnBusy(void *self, int count) {
    SqlDb &db = *static_cast<SqlDb *>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) db.m_busySince = now;
    if (now - db.m_busySince > kBusyLimit) return 0;
    // Writers of this store wait on the writers' lock and never get here;
    // what is left (a reader meeting a log being reset, a writer of another
    // program, a checkpoint) lasts microseconds to a few milliseconds.
    const long wait = 20L << std::min(count, 7);
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(wait, 2000L)));
    return 1;
}

int SqlDb::OnCommit(void *, sqlite3 *db, const char *name, int pages) {
    if (pages >= kRestartPages)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    else if (pages >= kCheckpointPages)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

int SqlDb::UseWriteAheadLog() {
    if (!m_db) return SQLITE_MISUSE;
    int rc = Exec("PRAGMA journal_mode = WAL");
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) return rc;
    char limit[64];
    std::snprintf(limit, sizeof limit, "PRAGMA journal_size_limit = %lld",
                  static_cast<long long>(kLogBytes));
    rc = Exec(limit);
    if (rc != SQLITE_OK) return rc;
    sqlite3_wal_hook(m_db, &SqlDb::OnCommit, this);
    return SQLITE_OK;
}

std::string SqlDb::JournalMode() {
    SqlStmt st(*this, "PRAGMA journal_mode");
    return st.Step() == SQLITE_ROW ? st.Text(0) : std::string();
}

void SqlDb::TakeWriterTurn() {
    if (m_turns++ == 0 && m_writers.IsOpen()) m_writers.Lock();
}

void SqlDb::GiveWriterTurn() {
    if (m_turns > 0 && --m_turns == 0 && m_writers.IsOpen()) m_writers.Unlock();
}

int SqlDb::Open(const std::string &path, bool create) {
    Close();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Close();
        return rc;
    }
    sqlite3_busy_handler(m_db, &SqlDb::OnBusy, this);
    // Without the lock file (a directory that takes no new file), writers
    // meet at SQLite's lock and wait as other callers do.
    m_writers.Open(path + "-writer");
    return SQLITE_OK;
}

void SqlDb::Close() {
    if (m_dataVersion) sqlite3_finalize(m_dataVersion);
    m_dataVersion = nullptr;
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
    if (m_turns > 0) m_writers.Unlock();
    m_turns = 0;
    m_writers.Close();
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

SqlTxn::SqlTxn(SqlDb &db) : m_db(db), m_rc(SQLITE_MISUSE) {
    if (!db.IsOpen()) return;
    db.TakeWriterTurn();
    m_turn = true;
    m_rc = db.Exec("BEGIN IMMEDIATE");
    m_open = m_rc == SQLITE_OK;
    if (!m_open) {
        db.GiveWriterTurn();
        m_turn = false;
    }
}

SqlTxn::~SqlTxn() {
    if (m_open) m_db.Exec("ROLLBACK");
    if (m_turn) m_db.GiveWriterTurn();
}

int SqlTxn::Commit() {
    if (!m_open) return m_rc == SQLITE_OK ? SQLITE_MISUSE : m_rc;
    int rc = m_db.Exec("COMMIT");
    if (rc == SQLITE_OK) {
        m_open = false;
        m_db.GiveWriterTurn();
        m_turn = false;
    }
    return rc;
}

}  // namespace kst
