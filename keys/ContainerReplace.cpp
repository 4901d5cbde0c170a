// The replace policy of every import: the object of the same class,
// container and key spec that the lookup returns is destroyed before a new
// one is created, so a container holds one object of each class.
#include "token/Pkcs11Layer.h"

int CPkcs11Layer::DeleteSameCertObject(CK_SESSION_HANDLE hSession, int keySpec,
                                       const char *containerName, int containerNameLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        int rv = FindCertObject(hSession, &hObject, keySpec, containerName, containerNameLen);
        if (rv == LAYER_ERR_NOT_FOUND) return KEY_OK;
        if (rv != KEY_OK) return rv;
        return static_cast<int>(m_module.C_DestroyObject(hSession, hObject));
    });
}

int CPkcs11Layer::DeleteSamePrivateKeyObject(CK_SESSION_HANDLE hSession, int keySpec,
                                             const char *containerName, int containerNameLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        int rv = FindPrivateKeyObject(hSession, &hObject, keySpec, containerName, containerNameLen);
        if (rv == LAYER_ERR_NOT_FOUND) return KEY_OK;
        if (rv != KEY_OK) return rv;
        return static_cast<int>(m_module.C_DestroyObject(hSession, hObject));
    });
}

int CPkcs11Layer::DeleteSamePublicKeyObject(CK_SESSION_HANDLE hSession, int keySpec,
                                            const char *containerName, int containerNameLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        int rv = FindPublicKeyObject(hSession, &hObject, keySpec, containerName, containerNameLen);
        if (rv == LAYER_ERR_NOT_FOUND) return KEY_OK;
        if (rv != KEY_OK) return rv;
        return static_cast<int>(m_module.C_DestroyObject(hSession, hObject));
    });
}
