// The layer's session operations: token information, working sessions and
// the login state of a session.
#include "token/Pkcs11Layer.h"

namespace {
constexpr CK_FLAGS kSessionFlags = CKF_RW_SESSION | CKF_SERIAL_SESSION;
}

int CPkcs11Layer::GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO *info) {
    return LayerOp([&]() -> int {
        if (info == nullptr) return KEY_ERR_PARAM;
        // Callers come here after the lists were resolved; without them
        // there is nothing to ask.
        if (!m_module.Attached()) return LAYER_ERR_NO_MODULE;
        return static_cast<int>(m_module.C_GetTokenInfo(slotId, info));
    });
}

int CPkcs11Layer::OpenSession(CK_SESSION_HANDLE *phSession, const SlotEntry *card) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (card == nullptr || card->slotId == 0 || card->hSession == 0) {
            return KEY_ERR_CONNECT;
        }
        if (phSession == nullptr) return KEY_ERR_PARAM;
        return static_cast<int>(
            m_module.C_OpenSession(card->slotId, kSessionFlags, nullptr, nullptr, phSession));
    });
}

int CPkcs11Layer::CloseSession(CK_SESSION_HANDLE hSession) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (hSession == 0) return KEY_ERR_PARAM;
        return static_cast<int>(m_module.C_CloseSession(hSession));
    });
}

int CPkcs11Layer::GetSessionState(CK_SESSION_HANDLE hSession, int *who, int *loggedIn) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (hSession == 0 || who == nullptr || loggedIn == nullptr) {
            return KEY_ERR_PARAM;
        }
        CK_SESSION_INFO info{};
        CK_RV rv = m_module.C_GetSessionInfo(hSession, &info);
        if (rv != CKR_OK) return static_cast<int>(rv);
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
        return KEY_OK;
    });
}
