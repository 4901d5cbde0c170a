// RSA operations that the token computes with a container's key objects.
#include "token/Pkcs11Layer.h"

namespace {

// Every token-side RSA operation uses PKCS#1 v1.5 without parameters.
CK_MECHANISM RsaPkcsMechanism() { return CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0}; }

}  // namespace

int CPkcs11Layer::TokenEncrypt(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey,
                               const unsigned char *in, unsigned long inLen, unsigned char *out,
                               unsigned long *outLen) {
    m_nLastError = KEY_OK;
    if (!EnsureFunctionLists()) return m_nLastError = LAYER_ERR_NO_MODULE;
    LAYER_TRACE("input [%lu bytes]", inLen);

    CK_MECHANISM mech = RsaPkcsMechanism();
    CK_RV rv = m_pFunctionList->C_EncryptInit(hSession, &mech, hKey);
    if (rv == CKR_OK)
        rv = m_pFunctionList->C_Encrypt(hSession, const_cast<unsigned char *>(in), inLen, out,
                                        outLen);
    if (rv != CKR_OK) return m_nLastError = static_cast<int>(rv);
    LAYER_TRACE("output [%lu bytes]", *outLen);
    return m_nLastError;
}

int CPkcs11Layer::TokenSignOrDecrypt(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey, int sign,
                                     const unsigned char *in, unsigned long inLen,
                                     unsigned char *out, unsigned long *outLen) {
    m_nLastError = KEY_OK;
    if (!EnsureFunctionLists()) return m_nLastError = LAYER_ERR_NO_MODULE;
    LAYER_TRACE("input [%lu bytes]", inLen);

    CK_MECHANISM mech = RsaPkcsMechanism();
    unsigned char *data = const_cast<unsigned char *>(in);
    CK_RV rv;
    if (sign) {
        rv = m_pFunctionList->C_SignInit(hSession, &mech, hKey);
        if (rv == CKR_OK) rv = m_pFunctionList->C_Sign(hSession, data, inLen, out, outLen);
    } else {
        rv = m_pFunctionList->C_DecryptInit(hSession, &mech, hKey);
        if (rv == CKR_OK) rv = m_pFunctionList->C_Decrypt(hSession, data, inLen, out, outLen);
    }
    if (rv != CKR_OK) return m_nLastError = static_cast<int>(rv);
    LAYER_TRACE("output [%lu bytes]", *outLen);
    return m_nLastError;
}

// The token paths report every failure, the module's own code included, as
// LAYER_ERR_NOT_FOUND: callers of these operations know no other failure.
int CPkcs11Layer::PublicKeyEncrypt(CK_SESSION_HANDLE hSession, int keySpec,
                                   const char *containerName, int containerNameLen,
                                   const unsigned char *in, unsigned long inLen, unsigned char *out,
                                   unsigned long *outLen) {
    m_nLastError = KEY_OK;
    CK_OBJECT_HANDLE hKey = 0;
    if (FindPublicKeyObject(hSession, &hKey, keySpec, containerName, containerNameLen) != KEY_OK ||
        TokenEncrypt(hSession, hKey, in, inLen, out, outLen) != KEY_OK)
        return m_nLastError = LAYER_ERR_NOT_FOUND;
    return m_nLastError = KEY_OK;
}

int CPkcs11Layer::PrivateKeyEncrypt(CK_SESSION_HANDLE hSession, int keySpec,
                                    const char *containerName, int containerNameLen,
                                    const unsigned char *in, unsigned long inLen,
                                    unsigned char *out, unsigned long *outLen) {
    m_nLastError = KEY_OK;
    CK_OBJECT_HANDLE hKey = 0;
    if (FindPrivateKeyObject(hSession, &hKey, keySpec, containerName, containerNameLen) != KEY_OK ||
        TokenSignOrDecrypt(hSession, hKey, 1, in, inLen, out, outLen) != KEY_OK)
        return m_nLastError = LAYER_ERR_NOT_FOUND;
    return m_nLastError = KEY_OK;
}

int CPkcs11Layer::PrivateKeyDecrypt(CK_SESSION_HANDLE hSession, int keySpec,
                                    const char *containerName, int containerNameLen,
                                    const unsigned char *in, unsigned long inLen,
                                    unsigned char *out, unsigned long *outLen) {
    m_nLastError = KEY_OK;
    CK_OBJECT_HANDLE hKey = 0;
    if (FindPrivateKeyObject(hSession, &hKey, keySpec, containerName, containerNameLen) != KEY_OK ||
        TokenSignOrDecrypt(hSession, hKey, 0, in, inLen, out, outLen) != KEY_OK)
        return m_nLastError = LAYER_ERR_NOT_FOUND;
    return m_nLastError = KEY_OK;
}
