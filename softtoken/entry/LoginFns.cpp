// Login state of a token (shared by every session of the process) and the
// PIN functions.
#include "softtoken/core/Pins.h"
#include "softtoken/crypto/Ossl.h"
#include "softtoken/entry/Entry.h"

using namespace kst;

namespace {

bool AnyReadOnly(Module &m, CK_SLOT_ID slot) {
    CK_ULONG all = 0, rw = 0;
    m.CountSessions(slot, all, rw);
    return all != rw;
}

CK_RV SaveRow(Module &m, Token &t, SlotRow &row) {
    SqlTxn txn(m.Db().Db());
    if (txn.Started() != SQLITE_OK) return Store::Rv(txn.Started());
    CK_RV rv = m.Db().SaveTokenState(row, false);
    if (rv == CKR_OK) rv = Store::Rv(txn.Commit());
    if (rv == CKR_OK) t.row = row;
    return rv;
}

}  // namespace

extern "C" {

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
              CK_ULONG ulPinLen) {
    return RunEntry("C_Login", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (userType != CKU_SO && userType != CKU_USER) {
            return userType == CKU_CONTEXT_SPECIFIC ? CKR_OPERATION_NOT_INITIALIZED
                                                    : CKR_USER_TYPE_INVALID;
        }
        if (!pPin && ulPinLen) return CKR_ARGUMENTS_BAD;
        if (ulPinLen > kMaxPinLen) return CKR_PIN_LEN_RANGE;
        if (t->login == userType) return CKR_USER_ALREADY_LOGGED_IN;
        if (t->login != kNobody) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        if (userType == CKU_SO && AnyReadOnly(m, s->slot)) return CKR_SESSION_READ_ONLY_EXISTS;
        if (!t->row.initialized) return CKR_USER_PIN_NOT_INITIALIZED;
        Bytes key;
        rv = VerifyPin(m.Db(), t->row, userType == CKU_SO, pPin, ulPinLen, key);
        if (rv != CKR_OK) return rv;
        t->login = userType;
        t->tokenKey = std::move(key);
        if (userType == CKU_USER) t->OpenPrivate(true);
        return t->objectsDamaged ? CKR_DEVICE_ERROR : CKR_OK;
    });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return RunEntry("C_Logout", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (t->login == kNobody) return CKR_USER_NOT_LOGGED_IN;
        m.Logout(*t);
        return CKR_OK;
    });
}

CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return RunEntry("C_InitPIN", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!s->Rw()) return CKR_SESSION_READ_ONLY;
        if (t->login != CKU_SO) return CKR_USER_NOT_LOGGED_IN;
        if (!pPin && ulPinLen) return CKR_ARGUMENTS_BAD;
        if (!PinLengthOk(ulPinLen)) return CKR_PIN_LEN_RANGE;
        SlotRow row = t->row;
        rv = SetUserPin(m.Db(), row, pPin, ulPinLen, t->tokenKey);
        if (rv != CKR_OK) return rv;
        return SaveRow(m, *t, row);
    });
}

CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
               CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
    return RunEntry("C_SetPIN", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!s->Rw()) return CKR_SESSION_READ_ONLY;
        if ((!pOldPin && ulOldLen) || (!pNewPin && ulNewLen)) return CKR_ARGUMENTS_BAD;
        if (ulOldLen > kMaxPinLen) return CKR_PIN_LEN_RANGE;
        if (!PinLengthOk(ulNewLen)) return CKR_PIN_LEN_RANGE;
        if (!t->row.initialized) return CKR_USER_PIN_NOT_INITIALIZED;
        // The SO changes the SO PIN; anybody else the user PIN.
        bool so = t->login == CKU_SO;
        Bytes key, soPrivate;
        rv = VerifyPin(m.Db(), t->row, so, pOldPin, ulOldLen, key, &soPrivate);
        if (rv != CKR_OK) return rv;
        SlotRow row = t->row;
        rv = so ? SetSoPin(m.Db(), row, pNewPin, ulNewLen, soPrivate)
                : SetUserPin(m.Db(), row, pNewPin, ulNewLen, key);
        Wipe(key);
        Wipe(soPrivate);
        if (rv != CKR_OK) return rv;
        return SaveRow(m, *t, row);
    });
}

}  // extern "C"
