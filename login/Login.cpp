// Logging a session in and out. The login state belongs to the module: a
// login on any session of the token holds for all of the process's sessions
// on it, and a logout on any of them ends it for all.
#include "token/Pkcs11Layer.h"

int CPkcs11Layer::Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, const unsigned char *pin,
                        CK_ULONG pinLen) {
    m_nLastError = KEY_OK;
    if (!EnsureFunctionLists()) return m_nLastError = LAYER_ERR_NO_MODULE;
    if (hSession == 0) return m_nLastError = KEY_ERR_PARAM;
    LAYER_TRACE("Login: user type %lu", static_cast<unsigned long>(userType));
    // Whoever is logged in (user or security officer) is logged out first,
    // so a failed login leaves nobody logged in.
    m_pFunctionList->C_Logout(hSession);
    CK_RV rv =
        m_pFunctionList->C_Login(hSession, userType, const_cast<CK_UTF8CHAR_PTR>(pin), pinLen);
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) return m_nLastError = KEY_OK;
    LAYER_TRACE("Login: C_Login failed 0x%lx", static_cast<unsigned long>(rv));
    return m_nLastError = static_cast<int>(rv);
}

int CPkcs11Layer::Logout(CK_SESSION_HANDLE hSession) {
    m_nLastError = KEY_OK;
    if (!EnsureFunctionLists()) return m_nLastError = LAYER_ERR_NO_MODULE;
    if (hSession == 0) return m_nLastError = KEY_ERR_NOT_LOGIN;
    return m_nLastError = static_cast<int>(m_pFunctionList->C_Logout(hSession));
}
