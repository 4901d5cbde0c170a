// The store: one SQLite database per store directory holding the slots,
// their tokens' state and the token objects. Every change is one
// transaction; SQLite, in its write-ahead journal mode, gives the locking
// between processes and the crash recovery, and writers take turns on a
// lock file beside it (SqlDb).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "softtoken/admin/StoreAdmin.h"
#include "softtoken/store/Sql.h"

namespace kst {

// A slot and the persistent state of its token.
struct SlotRow {
    CK_SLOT_ID id = 0;
    bool removable = true;
    bool present = true;
    std::string description;
    TokenSettings token;
    bool settingsOk = true;  // false: the token figures could not be read
    int64_t plugGen = 0;     // counts insertions and removals
    int64_t initGen = 0;     // counts token (re)initialisations
    int64_t objGen = 0;      // counts object changes
    bool initialized = false;
    Bytes label;           // 32 bytes once initialised
    Bytes soPin, userPin;  // PIN records (salted hash and wrapped keys)
    Bytes soPublic;        // the SO's sealing key, public half
    Bytes soSealed;        // the token key sealed to the SO
    CK_ULONG soFail = 0, userFail = 0;
};

// The serial number a token reports: its configured one, else one made
// from the slot ID.
std::string TokenSerial(const SlotRow &row);

struct ObjectRow {
    int64_t id = 0;
    CK_SLOT_ID slot = 0;
    bool isPrivate = false;
    CK_ULONG size = 0;
    Bytes body;  // encoded attributes; sealed under the token key when private
};

// An object row as the statement holds it: body stays valid only during
// the call it is passed to.
struct ObjectRowView {
    int64_t id = 0;
    bool isPrivate = false;
    CK_ULONG size = 0;
    const unsigned char *body = nullptr;
    size_t bodyLen = 0;
};

class Store {
public:
    static const char *FileName() { return "softtoken.db"; }

    // Opens the store of dir. create: make the directory and the schema
    // when they are missing (the default slot is added by the caller).
    CK_RV Open(const std::string &dir, bool create, bool *created = nullptr);
    // Opens the store of dir, creating it with the default slot (ID 1,
    // removable, a token not yet initialised) when it does not exist.
    CK_RV OpenCreating(const std::string &dir);
    void Close() { m_db.Close(); }
    bool IsOpen() const { return m_db.IsOpen(); }
    SqlDb &Db() { return m_db; }

    CK_RV DataVersion(int64_t &out);
    CK_RV LoadSlots(std::vector<SlotRow> &out);
    CK_RV LoadSlot(CK_SLOT_ID id, SlotRow &out, bool &found);
    CK_RV LoadObjects(CK_SLOT_ID slot, std::vector<ObjectRow> &out);
    // Passes every object row of slot, in id order, to fn without copying
    // its body. Stops at the first result of fn other than CKR_OK and
    // returns it.
    CK_RV ForEachObject(CK_SLOT_ID slot, const std::function<CK_RV(const ObjectRowView &)> &fn);

    // Statements below join the caller's transaction when one is open.
    CK_RV InsertSlot(const SlotSettings &s);
    CK_RV DeleteSlot(CK_SLOT_ID id);
    CK_RV SaveSettings(CK_SLOT_ID id, const TokenSettings &t);
    CK_RV SetPresent(CK_SLOT_ID id, bool present, int64_t &plugGen);
    // Writes label, PIN records, counters and flags of the token; bumps
    // initGen when reinit is true.
    CK_RV SaveTokenState(SlotRow &row, bool reinit);
    CK_RV SaveFailCount(CK_SLOT_ID id, bool so, CK_ULONG fails);
    CK_RV WipeObjects(CK_SLOT_ID slot);
    CK_RV InsertObject(ObjectRow &row);
    CK_RV UpdateObject(const ObjectRow &row);
    CK_RV DeleteObject(int64_t id);
    CK_RV BumpObjGen(CK_SLOT_ID slot, int64_t &objGen);

    static CK_RV Rv(int sqliteRc);

private:
    CK_RV CreateSchema();
    SqlDb m_db;
};

}  // namespace kst
