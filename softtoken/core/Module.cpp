/*
 * Keeps the slots, tokens and sessions in memory in step with a store that other processes may
 * change. Refresh compares the store's data version with the last one seen and reloads the slot
 * rows when it differs; objects are loaded later, by EnsureObjects, when a token is used. Sessions
 * and the login belong to a token, so removing or replacing it, or closing its last session, also
 * logs it out. The methods take no lock themselves: the caller must hold the one from Lock()
 * throughout.
 */
#include "softtoken/core/Module.h"

#include <set>

#include "softtoken/crypto/Ossl.h"

namespace kst {

Module &Module::Instance() {
    // The crypto context is set up first so that it is torn down last, after
    // the keys the module holds (the library never calls C_Finalize).
    CryptoContext();
    static Module m;
    return m;
}

CK_RV Module::Initialize() {
    m_tokens.clear();
    m_sessions.clear();
    // No longer matches the version of an earlier load, so the Refresh below does not stop at its
    // early return.
    m_dataVersion = -1;
    // A store that cannot be opened is reported by the calls that need it;
    // the module itself still starts.
    m_storeRv = m_store.OpenCreating(DefaultStoreDir());
    if (!CryptoContext()) return CKR_FUNCTION_FAILED;
    m_initialized = true;
    ++m_initCount;
    m_reported.clear();
    // Slot events count from here: the slots' state now is the first one
    // reported. A store that cannot be read is reported by later calls.
    if (m_store.IsOpen()) Refresh();
    return CKR_OK;
}

void Module::Finalize() {
    // Logout wipes the token keys, so it must run before the map that holds them is cleared.
    for (auto &t : m_tokens) Logout(t.second);
    m_sessions.clear();
    m_tokens.clear();
    m_store.Close();
    m_initialized = false;
}

CK_RV Module::Refresh() {
    if (!m_store.IsOpen()) return m_storeRv == CKR_OK ? CKR_DEVICE_ERROR : m_storeRv;
    // The version is read before the rows and saved only after all of them are applied. A change
    // committed in between is then picked up by the next Refresh, and a failed load is tried
    // again.
    int64_t dv = 0;
    if (m_store.DataVersion(dv) != CKR_OK) return CKR_DEVICE_ERROR;
    if (dv == m_dataVersion) return CKR_OK;
    std::vector<SlotRow> rows;
    CK_RV rv = m_store.LoadSlots(rows);
    if (rv != CKR_OK) return rv;
    std::set<CK_SLOT_ID> seen;
    for (SlotRow &row : rows) {
        seen.insert(row.id);
        // emplace leaves an existing entry alone, so the state last reported survives and
        // TakeSlotEvent can see the difference. A slot seen for the first time is recorded as it
        // is and raises no event.
        m_reported.emplace(row.id, PlugState{row.present, row.plugGen});
        auto it = m_tokens.find(row.id);
        if (it == m_tokens.end()) {
            m_tokens[row.id].row = std::move(row);
            continue;
        }
        Token &t = it->second;
        bool replaced = row.plugGen != t.row.plugGen || row.initGen != t.row.initGen;
        if (replaced || !row.present) {
            CloseSlotSessions(row.id);
            t.DropAll();
        }
        // The new row may carry a newer object generation while loadedObjGen stays behind; that
        // gap makes EnsureObjects reload the objects.
        t.row = std::move(row);
    }
    for (auto it = m_tokens.begin(); it != m_tokens.end();) {
        if (seen.find(it->first) == seen.end()) {
            // Closing the sessions looks the token up by slot to log it out, so it has to come
            // before the erase.
            CloseSlotSessions(it->first);
            it = m_tokens.erase(it);
        } else {
            ++it;
        }
    }
    m_dataVersion = dv;
    return CKR_OK;
}

// Hands out one changed slot per call, in order of slot id, and marks it as reported. Several
// changes to one slot between calls merge into a single event.
bool Module::TakeSlotEvent(CK_SLOT_ID &slot) {
    for (const auto &t : m_tokens) {
        PlugState &r = m_reported[t.first];
        if (r.present == t.second.row.present && r.plugGen == t.second.row.plugGen) continue;
        r = PlugState{t.second.row.present, t.second.row.plugGen};
        slot = t.first;
        return true;
    }
    return false;
}

Token *Module::SlotToken(CK_SLOT_ID id) {
    auto it = m_tokens.find(id);
    return it == m_tokens.end() ? nullptr : &it->second;
}

CK_RV Module::EnsureObjects(Token &t) {
    if (t.loadedObjGen == t.row.objGen) return CKR_OK;
    CK_RV rv = t.LoadObjects(m_store);
    return rv != CKR_OK ? rv : t.Usable();
}

CK_RV Module::UsableToken(CK_SLOT_ID id, Token *&t) {
    t = SlotToken(id);
    if (!t) return CKR_SLOT_ID_INVALID;
    CK_RV rv = t->Usable();
    if (rv != CKR_OK) return rv;
    return EnsureObjects(*t);
}

// The pointers lead into the maps and stay good until the session is closed or a Refresh drops the
// slot. A missing token is reported as CKR_DEVICE_REMOVED here, since the caller already had a
// session on it.
CK_RV Module::GetSession(CK_SESSION_HANDLE h, Session *&s, Token *&t) {
    auto it = m_sessions.find(h);
    if (it == m_sessions.end()) return CKR_SESSION_HANDLE_INVALID;
    s = &it->second;
    t = SlotToken(s->slot);
    if (!t) return CKR_SESSION_HANDLE_INVALID;
    CK_RV rv = t->Usable();
    if (rv == CKR_TOKEN_NOT_PRESENT) return CKR_DEVICE_REMOVED;
    if (rv != CKR_OK) return rv;
    return EnsureObjects(*t);
}

CK_SESSION_HANDLE Module::AddSession(CK_SLOT_ID slot, CK_FLAGS flags) {
    // Counting starts at 1, so 0 stays free as the invalid handle. The counter is not reset by
    // Finalize, so a handle from before it does not name a new session.
    CK_SESSION_HANDLE h = ++m_lastSession;
    Session &s = m_sessions[h];
    s.handle = h;
    s.slot = slot;
    s.flags = flags;
    return h;
}

void Module::CloseSession(CK_SESSION_HANDLE h) {
    auto it = m_sessions.find(h);
    if (it == m_sessions.end()) return;
    CK_SLOT_ID slot = it->second.slot;
    m_sessions.erase(it);
    Token *t = SlotToken(slot);
    if (!t) return;
    t->DropSessionObjects(h);
    CK_ULONG all = 0, rw = 0;
    CountSessions(slot, all, rw);
    // The login state lives as long as some session of the token does.
    if (all == 0) Logout(*t);
}

void Module::CloseSlotSessions(CK_SLOT_ID slot) {
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->second.slot == slot)
            it = m_sessions.erase(it);
        else
            ++it;
    }
    if (Token *t = SlotToken(slot)) {
        t->DropSessionObjects(0);
        Logout(*t);
    }
}

void Module::CountSessions(CK_SLOT_ID slot, CK_ULONG &all, CK_ULONG &rw) const {
    all = rw = 0;
    for (const auto &s : m_sessions) {
        if (s.second.slot != slot) continue;
        ++all;
        if (s.second.Rw()) ++rw;
    }
}

// Does nothing when nobody is logged in and no key is held, so it can be called repeatedly.
// Closing the private objects needs no key, because each keeps its sealed body.
void Module::Logout(Token &t) {
    if (t.login == kNobody && t.tokenKey.empty()) return;
    t.login = kNobody;
    Wipe(t.tokenKey);
    t.OpenPrivate(false);
}

// Tells whether this process's change was the only one since the objects were loaded. Loaded at 7
// and now 8: 8 - 1 is 7, so memory is current. If another process made 8 and this change made 9, 8
// is not 7, and -1 forces a reload.
void Module::NoteObjectChange(Token &t, int64_t postGen) {
    bool wasCurrent = postGen - 1 == t.loadedObjGen;
    t.row.objGen = postGen;
    t.loadedObjGen = wasCurrent ? postGen : -1;
}

}  // namespace kst
