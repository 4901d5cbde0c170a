// The layer's session operations: token information, working sessions and
// the login state of a session.
#include "token/Pkcs11Layer.h"

namespace {
constexpr CK_FLAGS kSessionFlags = CKF_RW_SESSION | CKF_SERIAL_SESSION;
}

int CPkcs11Layer::GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO *info) {
    m_nLastError = KEY_OK;
    if (info == nullptr) {
        m_nLastError = KEY_ERR_PARAM;
    } else if (m_pFunctionList == nullptr) {
        // Callers come here after the lists were resolved; without them
        // there is nothing to ask.
        m_nLastError = LAYER_ERR_NO_MODULE;
    } else {
        m_nLastError = static_cast<int>(m_pFunctionList->C_GetTokenInfo(slotId, info));
    }
    return m_nLastError;
}

int CPkcs11Layer::OpenSession(CK_SESSION_HANDLE *phSession, const SlotEntry *card) {
    m_nLastError = KEY_OK;
    if (!EnsureFunctionLists()) return m_nLastError = LAYER_ERR_NO_MODULE;
    if (card == nullptr || card->slotId == 0 || card->hSession == 0) {
        return m_nLastError = KEY_ERR_CONNECT;
    }
    if (phSession == nullptr) return m_nLastError = KEY_ERR_PARAM;
    m_nLastError = static_cast<int>(
        m_pFunctionList->C_OpenSession(card->slotId, kSessionFlags, nullptr, nullptr, phSession));
    return m_nLastError;
}

int CPkcs11Layer::CloseSession(CK_SESSION_HANDLE hSession) {
    m_nLastError = KEY_OK;
    if (!EnsureFunctionLists()) return m_nLastError = LAYER_ERR_NO_MODULE;
    if (hSession == 0) return m_nLastError = KEY_ERR_PARAM;
    m_nLastError = static_cast<int>(m_pFunctionList->C_CloseSession(hSession));
    return m_nLastError;
}

int CPkcs11Layer::GetSessionState(CK_SESSION_HANDLE hSession, int *who, int *loggedIn) {
    m_nLastError = KEY_OK;
    if (!EnsureFunctionLists()) return m_nLastError = LAYER_ERR_NO_MODULE;
    if (hSession == 0 || who == nullptr || loggedIn == nullptr) {
        return m_nLastError = KEY_ERR_PARAM;
    }
    CK_SESSION_INFO info{};
    CK_RV rv = m_pFunctionList->C_GetSessionInfo(hSession, &info);
    if (rv != CKR_OK) return m_nLastError = static_cast<int>(rv);
    switch (info.state) {
        case CKS_RW_USER_FUNCTIONS:
            *who = static_cast<int>(CKU_USER);
            *loggedIn = 1;
            break;
        case CKS_RW_SO_FUNCTIONS:
            *who = static_cast<int>(CKU_SO);
            *loggedIn = 1;
            break;
        default:
            *who = 3;  // nobody
            *loggedIn = 0;
            break;
    }
    return m_nLastError;
}
