// Logging a session in and out. The login state belongs to the module: a
// login on any session of the token holds for all of the process's sessions
// on it, and a logout on any of them ends it for all.
#include "token/Pkcs11Layer.h"

int CPkcs11Layer::Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, const unsigned char *pin,
                        CK_ULONG pinLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (hSession == 0) return KEY_ERR_PARAM;
        // Whoever is logged in (user or security officer) is logged out first,
        // so a failed login leaves nobody logged in.
        m_module.C_Logout(hSession);
        CK_RV rv = m_module.C_Login(hSession, userType, const_cast<CK_UTF8CHAR_PTR>(pin), pinLen);
        if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) return KEY_OK;
        return static_cast<int>(rv);
    });
}

int CPkcs11Layer::Logout(CK_SESSION_HANDLE hSession) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (hSession == 0) return KEY_ERR_NOT_LOGIN;
        return static_cast<int>(m_module.C_Logout(hSession));
    });
}
