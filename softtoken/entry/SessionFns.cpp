// Sessions and their states.
#include "softtoken/entry/Entry.h"

using namespace kst;

namespace {

CK_STATE StateOf(const Session &s, const Token &t) {
    if (t.login == CKU_SO) return CKS_RW_SO_FUNCTIONS;
    if (t.login == CKU_USER) return s.Rw() ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    return s.Rw() ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
}

}  // namespace

extern "C" {

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                    CK_SESSION_HANDLE_PTR phSession) {
    return RunEntry("C_OpenSession", [&](Module &m) -> CK_RV {
        if (!phSession) return CKR_ARGUMENTS_BAD;
        Token *t = nullptr;
        CK_RV rv = m.UsableToken(slotID, t);
        if (rv != CKR_OK) return rv;
        if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
        if (!(flags & CKF_RW_SESSION) && t->login == CKU_SO)
            return CKR_SESSION_READ_WRITE_SO_EXISTS;
        *phSession = m.AddSession(slotID, flags & (CKF_SERIAL_SESSION | CKF_RW_SESSION));
        return CKR_OK;
    });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return RunEntry("C_CloseSession", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv == CKR_SESSION_HANDLE_INVALID) return rv;
        m.CloseSession(hSession);
        return CKR_OK;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return RunEntry("C_CloseAllSessions", [&](Module &m) -> CK_RV {
        Token *t = m.SlotToken(slotID);
        if (!t) return CKR_SLOT_ID_INVALID;
        if (!t->row.present) return CKR_TOKEN_NOT_PRESENT;
        m.CloseSlotSessions(slotID);
        return CKR_OK;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return RunEntry("C_GetSessionInfo", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!pInfo) return CKR_ARGUMENTS_BAD;
        pInfo->slotID = s->slot;
        pInfo->state = StateOf(*s, *t);
        pInfo->flags = s->flags;
        pInfo->ulDeviceError = 0;
        return CKR_OK;
    });
}

}  // extern "C"
