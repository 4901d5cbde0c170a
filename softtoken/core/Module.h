// The module's process-wide state: the store, the slots with their tokens
// and the open sessions. One lock guards it; every entry point takes it.
#pragma once

#include <map>
#include <mutex>

#include "softtoken/core/Session.h"
#include "softtoken/core/Token.h"
#include "softtoken/store/Store.h"

namespace kst {

class Module {
public:
    static Module &Instance();
    std::mutex &Lock() { return m_lock; }

    bool Initialized() const { return m_initialized; }
    CK_RV Initialize();
    void Finalize();
    // Counts the C_Initialize calls, so that a wait sees a finalisation even
    // when the module was initialised again meanwhile.
    uint64_t InitCount() const { return m_initCount; }

    // Brings slots and tokens up to date with the store when another
    // connection changed it. Sessions of a token that was removed,
    // reinserted or reinitialised meanwhile are closed.
    CK_RV Refresh();
    Store &Db() { return m_store; }

    // A slot whose token was inserted, removed or replaced since the state
    // last reported here (or, for the first report, since C_Initialize).
    // The state of the slot taken is then the one reported.
    bool TakeSlotEvent(CK_SLOT_ID &slot);

    std::map<CK_SLOT_ID, Token> &Tokens() { return m_tokens; }
    Token *SlotToken(CK_SLOT_ID id);
    // The token of a slot, ready for use (objects loaded).
    CK_RV UsableToken(CK_SLOT_ID id, Token *&t);
    CK_RV EnsureObjects(Token &t);

    CK_RV GetSession(CK_SESSION_HANDLE h, Session *&s, Token *&t);
    CK_SESSION_HANDLE AddSession(CK_SLOT_ID slot, CK_FLAGS flags);
    void CloseSession(CK_SESSION_HANDLE h);
    void CloseSlotSessions(CK_SLOT_ID slot);
    void CountSessions(CK_SLOT_ID slot, CK_ULONG &all, CK_ULONG &rw) const;
    CK_OBJECT_HANDLE NextSessionObject() { return 0x40000000UL + (++m_lastSessionObject); }
    void Logout(Token &t);

    // Records a change of the slot's objects that this process committed:
    // postGen is the slot's object generation after the change.
    void NoteObjectChange(Token &t, int64_t postGen);

private:
    struct PlugState {
        bool present;
        int64_t plugGen;
    };

    std::mutex m_lock;
    bool m_initialized = false;
    uint64_t m_initCount = 0;
    std::map<CK_SLOT_ID, PlugState> m_reported;
    Store m_store;
    CK_RV m_storeRv = CKR_OK;
    int64_t m_dataVersion = -1;
    std::map<CK_SLOT_ID, Token> m_tokens;
    std::map<CK_SESSION_HANDLE, Session> m_sessions;
    CK_SESSION_HANDLE m_lastSession = 0;
    CK_OBJECT_HANDLE m_lastSessionObject = 0;
};

}  // namespace kst
