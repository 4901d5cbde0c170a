#include "softtoken/admin/StoreAdmin.h"

#include <cstdio>
#include <cstring>

#include "softtoken/core/Pins.h"
#include "softtoken/crypto/Ossl.h"
#include "softtoken/store/Store.h"
#include "softtoken/sys/SysFiles.h"

namespace kst {

namespace {

CK_RV OpenExisting(const std::string &dir, Store &store) { return store.Open(dir, false); }

const unsigned char *Bytes8(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

}  // namespace

StoreAdmin::StoreAdmin(std::string dir) : m_dir(dir.empty() ? DefaultStoreDir() : dir) {}

CK_RV StoreAdmin::Create(bool withDefaultSlot) {
    Store store;
    bool created = false;
    CK_RV rv = store.Open(m_dir, true, &created);
    if (rv != CKR_OK || !created || !withDefaultSlot) return rv;
    return store.InsertSlot(SlotSettings());
}

CK_RV StoreAdmin::AddSlot(const SlotSettings &slot) {
    Store store;
    CK_RV rv = OpenExisting(m_dir, store);
    return rv != CKR_OK ? rv : store.InsertSlot(slot);
}

CK_RV StoreAdmin::RemoveSlot(CK_SLOT_ID id) {
    Store store;
    CK_RV rv = OpenExisting(m_dir, store);
    if (rv != CKR_OK) return rv;
    SqlTxn txn(store.Db());
    if (txn.Started() != SQLITE_OK) return Store::Rv(txn.Started());
    rv = store.DeleteSlot(id);
    return rv != CKR_OK ? rv : Store::Rv(txn.Commit());
}

CK_RV StoreAdmin::UpdateToken(CK_SLOT_ID id, const TokenSettings &token) {
    Store store;
    CK_RV rv = OpenExisting(m_dir, store);
    return rv != CKR_OK ? rv : store.SaveSettings(id, token);
}

CK_RV StoreAdmin::InitToken(CK_SLOT_ID id, const std::string &label, const std::string &soPin,
                            const std::string &userPin) {
    if (!PinLengthOk(soPin.size()) || (!userPin.empty() && !PinLengthOk(userPin.size())))
        return CKR_PIN_LEN_RANGE;
    Store store;
    CK_RV rv = OpenExisting(m_dir, store);
    if (rv != CKR_OK) return rv;
    SqlTxn txn(store.Db());
    if (txn.Started() != SQLITE_OK) return Store::Rv(txn.Started());
    SlotRow row;
    bool found = false;
    rv = store.LoadSlot(id, row, found);
    if (rv != CKR_OK) return rv;
    if (!found) return CKR_SLOT_ID_INVALID;
    Bytes label32(32, ' ');
    std::memcpy(label32.data(), label.data(), std::min<size_t>(32, label.size()));
    row.soFail = 0;
    Bytes key;
    rv = ReinitToken(store, row, label32, Bytes8(soPin), soPin.size(),
                     userPin.empty() ? nullptr : Bytes8(userPin), userPin.size(), key);
    Wipe(key);
    return rv != CKR_OK ? rv : Store::Rv(txn.Commit());
}

CK_RV StoreAdmin::SetPresent(CK_SLOT_ID id, bool present) {
    Store store;
    CK_RV rv = OpenExisting(m_dir, store);
    int64_t gen = 0;
    return rv != CKR_OK ? rv : store.SetPresent(id, present, gen);
}

CK_RV StoreAdmin::Describe(std::string &out) const {
    out.clear();
    Store store;
    CK_RV rv = OpenExisting(m_dir, store);
    if (rv != CKR_OK) return rv;
    std::vector<SlotRow> rows;
    rv = store.LoadSlots(rows);
    if (rv != CKR_OK) return rv;
    out = "store " + sys::JoinPath(m_dir, Store::FileName()) + "\n";
    for (const SlotRow &r : rows) {
        std::vector<ObjectRow> objects;
        store.LoadObjects(r.id, objects);
        size_t priv = 0;
        for (const ObjectRow &o : objects) priv += o.isPrivate ? 1 : 0;
        char line[512];
        std::string label =
            r.initialized ? std::string(r.label.begin(), r.label.end()) : r.token.label;
        while (!label.empty() && label.back() == ' ') label.pop_back();
        std::snprintf(
            line, sizeof line,
            "slot %lu: %s, %s, \"%s\"\n"
            "  token: %s, label \"%s\", serial \"%s\", hardware %u.%u\n"
            "  user PIN: %s, %lu wrong of %lu; SO PIN: %s, %lu wrong\n"
            "  objects: %zu (%zu private)\n",
            static_cast<unsigned long>(r.id), r.removable ? "removable" : "fixed",
            r.present ? "token present" : "no token", r.description.c_str(),
            !r.settingsOk   ? "unreadable"
            : r.initialized ? "initialised"
                            : "not initialised",
            label.c_str(), TokenSerial(r).c_str(), r.token.hardware.major, r.token.hardware.minor,
            r.userPin.empty() ? "not set" : "set", static_cast<unsigned long>(r.userFail),
            static_cast<unsigned long>(r.token.pinRetries), r.soPin.empty() ? "not set" : "set",
            static_cast<unsigned long>(r.soFail), objects.size(), priv);
        out += line;
    }
    return CKR_OK;
}

}  // namespace kst
