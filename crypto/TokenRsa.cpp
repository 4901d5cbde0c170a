// RSA operations that the token computes with a container's key objects.
#include "token/Pkcs11Layer.h"

namespace {

// Every token-side RSA operation uses PKCS#1 v1.5 without parameters.
CK_MECHANISM RsaPkcsMechanism() { return CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0}; }

}  // namespace

int CPkcs11Layer::TokenEncrypt(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey,
                               const unsigned char *in, unsigned long inLen, unsigned char *out,
                               unsigned long *outLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        CK_MECHANISM mech = RsaPkcsMechanism();
        CK_RV rv = m_module.C_EncryptInit(hSession, &mech, hKey);
        if (rv == CKR_OK)
            rv = m_module.C_Encrypt(hSession, const_cast<unsigned char *>(in), inLen, out, outLen);
        if (rv != CKR_OK) return static_cast<int>(rv);
        return KEY_OK;
    });
}

int CPkcs11Layer::TokenSignOrDecrypt(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey, int sign,
                                     const unsigned char *in, unsigned long inLen,
                                     unsigned char *out, unsigned long *outLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        CK_MECHANISM mech = RsaPkcsMechanism();
        unsigned char *data = const_cast<unsigned char *>(in);
        CK_RV rv;
        if (sign) {
            rv = m_module.C_SignInit(hSession, &mech, hKey);
            if (rv == CKR_OK) rv = m_module.C_Sign(hSession, data, inLen, out, outLen);
        } else {
            rv = m_module.C_DecryptInit(hSession, &mech, hKey);
            if (rv == CKR_OK) rv = m_module.C_Decrypt(hSession, data, inLen, out, outLen);
        }
        if (rv != CKR_OK) return static_cast<int>(rv);
        return KEY_OK;
    });
}

// The token paths report every failure, the module's own code included, as
// LAYER_ERR_NOT_FOUND: callers of these operations know no other failure.
int CPkcs11Layer::PublicKeyEncrypt(CK_SESSION_HANDLE hSession, int keySpec,
                                   const char *containerName, int containerNameLen,
                                   const unsigned char *in, unsigned long inLen, unsigned char *out,
                                   unsigned long *outLen) {
    return LayerOp([&]() -> int {
        CK_OBJECT_HANDLE hKey = 0;
        if (FindPublicKeyObject(hSession, &hKey, keySpec, containerName, containerNameLen) !=
                KEY_OK ||
            TokenEncrypt(hSession, hKey, in, inLen, out, outLen) != KEY_OK)
            return LAYER_ERR_NOT_FOUND;
        return KEY_OK;
    });
}

int CPkcs11Layer::PrivateKeyEncrypt(CK_SESSION_HANDLE hSession, int keySpec,
                                    const char *containerName, int containerNameLen,
                                    const unsigned char *in, unsigned long inLen,
                                    unsigned char *out, unsigned long *outLen) {
    return LayerOp([&]() -> int {
        CK_OBJECT_HANDLE hKey = 0;
        if (FindPrivateKeyObject(hSession, &hKey, keySpec, containerName, containerNameLen) !=
                KEY_OK ||
            TokenSignOrDecrypt(hSession, hKey, kRsaSign, in, inLen, out, outLen) != KEY_OK)
            return LAYER_ERR_NOT_FOUND;
        return KEY_OK;
    });
}

int CPkcs11Layer::PrivateKeyDecrypt(CK_SESSION_HANDLE hSession, int keySpec,
                                    const char *containerName, int containerNameLen,
                                    const unsigned char *in, unsigned long inLen,
                                    unsigned char *out, unsigned long *outLen) {
    return LayerOp([&]() -> int {
        CK_OBJECT_HANDLE hKey = 0;
        if (FindPrivateKeyObject(hSession, &hKey, keySpec, containerName, containerNameLen) !=
                KEY_OK ||
            TokenSignOrDecrypt(hSession, hKey, kRsaDecrypt, in, inLen, out, outLen) != KEY_OK)
            return LAYER_ERR_NOT_FOUND;
        return KEY_OK;
    });
}
