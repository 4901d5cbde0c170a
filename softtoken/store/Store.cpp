#include "softtoken/store/Store.h"

#include <cstdio>

#include "softtoken/store/Codec.h"
#include "softtoken/sys/SysFiles.h"

namespace kst {

namespace {

// Runs at every open, so each statement must leave a store that already has its tables as it is.
// For the same reason a column added here does not reach an existing table. No foreign key ties
// objects to slots.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS slots("
    " id INTEGER PRIMARY KEY, removable INTEGER NOT NULL, present INTEGER NOT NULL,"
    " description TEXT NOT NULL, settings BLOB NOT NULL,"
    " plug_gen INTEGER NOT NULL DEFAULT 0, init_gen INTEGER NOT NULL DEFAULT 0,"
    " obj_gen INTEGER NOT NULL DEFAULT 0, initialized INTEGER NOT NULL DEFAULT 0,"
    " label BLOB, so_pin BLOB, user_pin BLOB, so_public BLOB, so_sealed BLOB,"
    " so_fail INTEGER NOT NULL DEFAULT 0, user_fail INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS objects("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, slot INTEGER NOT NULL,"
    " private INTEGER NOT NULL, size INTEGER NOT NULL, body BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS objects_by_slot ON objects(slot);";

// ReadSlot reads these columns by number, so one moved or inserted here shifts the indexes after
// it. The callers append their own clause, which has to begin with a space.
const char kSlotColumns[] =
    "SELECT id, removable, present, description, settings, plug_gen, init_gen, obj_gen,"
    " initialized, label, so_pin, user_pin, so_public, so_sealed, so_fail, user_fail"
    " FROM slots";

void ReadSlot(const SqlStmt &st, SlotRow &r) {
    r.id = static_cast<CK_SLOT_ID>(st.Int(0));
    r.removable = st.Int(1) != 0;
    r.present = st.Int(2) != 0;
    r.description = st.Text(3);
    // Settings that cannot be decoded do not fail the load; the row is still delivered, marked by
    // the flag.
    r.settingsOk = DecodeToken(st.Blob(4), r.token);
    r.plugGen = st.Int(5);
    r.initGen = st.Int(6);
    r.objGen = st.Int(7);
    r.initialized = st.Int(8) != 0;
    r.label = st.Blob(9);
    r.soPin = st.Blob(10);
    r.userPin = st.Blob(11);
    r.soPublic = st.Blob(12);
    r.soSealed = st.Blob(13);
    r.soFail = static_cast<CK_ULONG>(st.Int(14));
    r.userFail = static_cast<CK_ULONG>(st.Int(15));
    // An initialised token must have exactly 32 label bytes: with 31 the row is flagged even
    // though its settings decoded. Before initialisation the length does not matter.
    if (r.initialized && r.label.size() != 32) r.settingsOk = false;
}

}  // namespace

std::string TokenSerial(const SlotRow &row) {
    if (!row.token.serial.empty()) return row.token.serial;
    // Slot 1 gives KAVO000000000001, 16 characters. Even a 20-digit ID makes only 24, which fit in
    // buf with the terminator.
    char buf[32];
    std::snprintf(buf, sizeof buf, "KAVO%012lu", static_cast<unsigned long>(row.id));
    return buf;
}

CK_RV Store::Rv(int rc) {
    // A fetched row and a finished statement both count as success, so callers can hand over their
    // last Step result unchanged. Codes without a case of their own, such as SQLITE_BUSY, become
    // CKR_DEVICE_ERROR.
    switch (rc) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return CKR_OK;
        case SQLITE_NOMEM:
            return CKR_HOST_MEMORY;
        case SQLITE_FULL:
            return CKR_DEVICE_MEMORY;
        default:
            return CKR_DEVICE_ERROR;
    }
}

CK_RV Store::Open(const std::string &dir, bool create, bool *created) {
    if (created) *created = false;
    std::string path = sys::JoinPath(dir, FileName());
    bool exists = sys::FileExists(path);
    if (!exists && !create) return CKR_DEVICE_ERROR;
    // SQLite gives its journal the permissions of the store file.
    if (!exists && (!sys::MakePrivateDir(dir) || !sys::MakePrivateFile(path)))
        return CKR_DEVICE_ERROR;
    if (m_db.Open(path, !exists) != SQLITE_OK) return CKR_DEVICE_ERROR;
    // Readers never wait for a writer; a store of an earlier version, in
    // the rollback journal mode, is converted here.
    CK_RV rv = Rv(m_db.UseWriteAheadLog());
    // Also completes a store that another process is creating right now.
    if (rv == CKR_OK) rv = CreateSchema();
    if (rv != CKR_OK) {
        m_db.Close();
        return rv;
    }
    if (created) *created = !exists;
    return CKR_OK;
}

namespace {

// An absolute path on this platform: "/..." or "C:\...", "\\server\...".
bool IsAbsolutePath(const std::string &path) {
#if defined(_WIN32)
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    return (path.size() > 2 && path[1] == ':' && sep(path[2])) ||
           (path.size() > 1 && sep(path[0]) && sep(path[1]));
#else
    return !path.empty() && path[0] == '/';
#endif
}

}  // namespace

CK_RV Store::OpenCreating(const std::string &dir) {
    // Only the per-user directory is made on first use. Another one (from
    // KAVO_SOFTTOKEN_DIR) must be an absolute path to a directory that
    // exists: a relative one would follow each application's working
    // directory, and a missing one is most likely mistyped; either would
    // give a fresh blank store without a word. kavotoken create makes one.
    if (dir != sys::UserDataDir() && (!IsAbsolutePath(dir) || !sys::FileExists(dir)))
        return CKR_DEVICE_ERROR;
    bool created = false;
    CK_RV rv = Open(dir, true, &created);
    if (rv != CKR_OK || !created) return rv;
    rv = InsertSlot(SlotSettings());
    // Another process that created the store at the same moment added it.
    return rv == CKR_SLOT_ID_INVALID ? CKR_OK : rv;
}

std::string DefaultStoreDir() {
    std::string dir = sys::EnvValue("KAVO_SOFTTOKEN_DIR");
    return dir.empty() ? sys::UserDataDir() : dir;
}

CK_RV Store::CreateSchema() {
    // The immediate transaction takes the write lock at the start, so processes opening the store
    // together set up the schema one after the other. Returning before Commit makes txn roll back.
    SqlTxn txn(m_db);
    if (txn.Started() != SQLITE_OK) return Rv(txn.Started());
    int rc = m_db.Exec(kSchema);
    if (rc != SQLITE_OK) return Rv(rc);
    return Rv(txn.Commit());
}

CK_RV Store::DataVersion(int64_t &out) { return Rv(m_db.DataVersion(out)); }

CK_RV Store::LoadSlots(std::vector<SlotRow> &out) {
    out.clear();
    std::string sql = std::string(kSlotColumns) + " ORDER BY id";
    SqlStmt st(m_db, sql.c_str());
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        out.emplace_back();
        ReadSlot(st, out.back());
    }
    // The loop ends at SQLITE_DONE, which maps to CKR_OK, or at an error; rows read before an
    // error stay in out.
    return Rv(rc);
}

CK_RV Store::LoadSlot(CK_SLOT_ID id, SlotRow &out, bool &found) {
    std::string sql = std::string(kSlotColumns) + " WHERE id = ?";
    SqlStmt st(m_db, sql.c_str());
    st.Bind(1, static_cast<int64_t>(id));
    int rc = st.Step();
    // An unknown ID still returns CKR_OK, so callers must test found; out is left untouched then.
    found = rc == SQLITE_ROW;
    if (found) ReadSlot(st, out);
    return Rv(rc);
}

CK_RV Store::LoadObjects(CK_SLOT_ID slot, std::vector<ObjectRow> &out) {
    out.clear();
    return ForEachObject(slot, [&](const ObjectRowView &v) {
        ObjectRow r;
        r.id = v.id;
        r.slot = slot;
        r.isPrivate = v.isPrivate;
        r.size = v.size;
        // The view's bytes are gone after the next step, so the row takes its own copy.
        r.body.assign(v.body, v.body + v.bodyLen);
        out.push_back(std::move(r));
        return CKR_OK;
    });
}

CK_RV Store::ForEachObject(CK_SLOT_ID slot, const std::function<CK_RV(const ObjectRowView &)> &fn) {
    SqlStmt st(m_db, "SELECT id, private, size, body FROM objects WHERE slot = ? ORDER BY id");
    st.Bind(1, static_cast<int64_t>(slot));
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        ObjectRowView v;
        v.id = st.Int(0);
        v.isPrivate = st.Int(1) != 0;
        v.size = static_cast<CK_ULONG>(st.Int(2));
        v.body = st.BlobView(3, v.bodyLen);
        CK_RV rv = fn(v);
        // The callback's code goes back as it is, without Rv, because it is already a PKCS#11
        // result.
        if (rv != CKR_OK) return rv;
    }
    return Rv(rc);
}

CK_RV Store::InsertSlot(const SlotSettings &s) {
    SqlStmt st(m_db,
               "INSERT INTO slots(id, removable, present, description, settings)"
               " VALUES(?, ?, ?, ?, ?)");
    st.Bind(1, static_cast<int64_t>(s.id))
        .Bind(2, int64_t{s.removable ? 1 : 0})
        .Bind(3, int64_t{s.present ? 1 : 0})
        .Bind(4, s.description)
        .Bind(5, EncodeToken(s.token));
    int rc = st.Run();
    // The ID is the primary key, so adding a slot that exists ends here. OpenCreating depends on
    // telling this case from other failures.
    if (rc == SQLITE_CONSTRAINT) return CKR_SLOT_ID_INVALID;
    return Rv(rc);
}

CK_RV Store::DeleteSlot(CK_SLOT_ID id) {
    // Objects go first and the slot second. Outside a transaction each DELETE commits by itself,
    // so a failure of the second would leave a slot stripped of its objects.
    SqlStmt objs(m_db, "DELETE FROM objects WHERE slot = ?");
    objs.Bind(1, static_cast<int64_t>(id));
    int rc = objs.Run();
    if (rc != SQLITE_OK) return Rv(rc);
    SqlStmt st(m_db, "DELETE FROM slots WHERE id = ?");
    st.Bind(1, static_cast<int64_t>(id));
    rc = st.Run();
    if (rc != SQLITE_OK) return Rv(rc);
    // Refers to the most recent DELETE, the one on slots, so no other statement may run in
    // between. Zero rows means that there was no such slot.
    return sqlite3_changes(m_db.Handle()) ? CKR_OK : CKR_SLOT_ID_INVALID;
}

CK_RV Store::SaveSettings(CK_SLOT_ID id, const TokenSettings &t) {
    SqlStmt st(m_db, "UPDATE slots SET settings = ? WHERE id = ?");
    st.Bind(1, EncodeToken(t)).Bind(2, static_cast<int64_t>(id));
    int rc = st.Run();
    if (rc != SQLITE_OK) return Rv(rc);
    // SQLite counts matched rows, so saving identical settings still gives one; zero means an
    // unknown slot.
    return sqlite3_changes(m_db.Handle()) ? CKR_OK : CKR_SLOT_ID_INVALID;
}

// The counter goes up even when present already has the wanted value. With plug_gen at 4, the
// first Step returns a row holding 5; SQLITE_DONE straight away means that no slot matched.
CK_RV Store::SetPresent(CK_SLOT_ID id, bool present, int64_t &plugGen) {
    SqlStmt st(m_db,
               "UPDATE slots SET present = ?, plug_gen = plug_gen + 1 WHERE id = ?"
               " RETURNING plug_gen");
    st.Bind(1, int64_t{present ? 1 : 0}).Bind(2, static_cast<int64_t>(id));
    int rc = st.Step();
    if (rc == SQLITE_DONE) return CKR_SLOT_ID_INVALID;
    if (rc != SQLITE_ROW) return Rv(rc);
    plugGen = st.Int(0);
    // Runs the statement to its end, so that an error on finishing it, such as a failed commit
    // outside a transaction, is reported.
    return Rv(st.Step());
}

// Leaves description, settings, presence and the other two counters alone. The stored init_gen
// grows by 1 or 0, and the result is written back to row, so a stale row.initGen never overwrites
// the database.
CK_RV Store::SaveTokenState(SlotRow &row, bool reinit) {
    SqlStmt st(m_db,
               "UPDATE slots SET initialized = ?, label = ?, so_pin = ?, user_pin = ?,"
               " so_public = ?, so_sealed = ?, so_fail = ?, user_fail = ?,"
               " init_gen = init_gen + ? WHERE id = ? RETURNING init_gen");
    st.Bind(1, int64_t{row.initialized ? 1 : 0})
        .Bind(2, row.label)
        .Bind(3, row.soPin)
        .Bind(4, row.userPin)
        .Bind(5, row.soPublic)
        .Bind(6, row.soSealed)
        .Bind(7, static_cast<int64_t>(row.soFail))
        .Bind(8, static_cast<int64_t>(row.userFail))
        .Bind(9, int64_t{reinit ? 1 : 0})
        .Bind(10, static_cast<int64_t>(row.id));
    int rc = st.Step();
    if (rc == SQLITE_DONE) return CKR_SLOT_ID_INVALID;
    if (rc != SQLITE_ROW) return Rv(rc);
    row.initGen = st.Int(0);
    return Rv(st.Step());
}

CK_RV Store::SaveFailCount(CK_SLOT_ID id, bool so, CK_ULONG fails) {
    SqlStmt st(m_db, so ? "UPDATE slots SET so_fail = ? WHERE id = ?"
                        : "UPDATE slots SET user_fail = ? WHERE id = ?");
    st.Bind(1, static_cast<int64_t>(fails)).Bind(2, static_cast<int64_t>(id));
    return Rv(st.Run());
}

// Deleting nothing is a success, since a token may hold no objects.
CK_RV Store::WipeObjects(CK_SLOT_ID slot) {
    SqlStmt st(m_db, "DELETE FROM objects WHERE slot = ?");
    st.Bind(1, static_cast<int64_t>(slot));
    return Rv(st.Run());
}

CK_RV Store::InsertObject(ObjectRow &row) {
    SqlStmt st(m_db, "INSERT INTO objects(slot, private, size, body) VALUES(?, ?, ?, ?)");
    st.Bind(1, static_cast<int64_t>(row.slot))
        .Bind(2, int64_t{row.isPrivate ? 1 : 0})
        .Bind(3, static_cast<int64_t>(row.size))
        .Bind(4, row.body);
    int rc = st.Run();
    if (rc != SQLITE_OK) return Rv(rc);
    // The ID comes from the database, whatever row.id held before. SQLite keeps this value per
    // connection, so inserts by other processes do not disturb it, and AUTOINCREMENT does not hand
    // out the ID of a deleted object again.
    row.id = sqlite3_last_insert_rowid(m_db.Handle());
    return CKR_OK;
}

// The slot and the private flag of a stored object are not written, even if row carries other
// values.
CK_RV Store::UpdateObject(const ObjectRow &row) {
    SqlStmt st(m_db, "UPDATE objects SET size = ?, body = ? WHERE id = ?");
    st.Bind(1, static_cast<int64_t>(row.size)).Bind(2, row.body).Bind(3, row.id);
    int rc = st.Run();
    if (rc != SQLITE_OK) return Rv(rc);
    return sqlite3_changes(m_db.Handle()) ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

CK_RV Store::DeleteObject(int64_t id) {
    SqlStmt st(m_db, "DELETE FROM objects WHERE id = ?");
    st.Bind(1, id);
    int rc = st.Run();
    if (rc != SQLITE_OK) return Rv(rc);
    return sqlite3_changes(m_db.Handle()) ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

// The methods that insert, update, delete or wipe objects do not touch obj_gen; a caller that
// wants the change counted calls this in the same transaction.
CK_RV Store::BumpObjGen(CK_SLOT_ID slot, int64_t &objGen) {
    SqlStmt st(m_db, "UPDATE slots SET obj_gen = obj_gen + 1 WHERE id = ? RETURNING obj_gen");
    st.Bind(1, static_cast<int64_t>(slot));
    int rc = st.Step();
    if (rc == SQLITE_DONE) return CKR_SLOT_ID_INVALID;
    if (rc != SQLITE_ROW) return Rv(rc);
    objGen = st.Int(0);
    return Rv(st.Step());
}

}  // namespace kst
