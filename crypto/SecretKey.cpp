// Secret key objects of the symmetric ciphers.
//
// The key is a session object: it lives as long as the session it is made
// in (the card handle's symmetric-key session, or the working session of a
// key import) and is gone when that session is closed or the process ends.
// A token object would leave the caller's raw key readable on the token,
// and fill the token with every import, since nothing looks it up again.
#include <iterator>

#include "kavocsp11/module_ext.h"
#include "token/Pkcs11Layer.h"

int CPkcs11Layer::CreateSecretKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *phKey,
                                  CK_KEY_TYPE keyType, const unsigned char *value,
                                  unsigned long valueLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
        CK_ULONG valueLenAttr = valueLen;
        CK_BBOOL *isPrivate = keyType == CKK_KAVO_SSF ? &m_bTrue : &m_bFalse;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &keyClass, sizeof(keyClass)},
            {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
            {CKA_TOKEN, &m_bFalse, sizeof(CK_BBOOL)},
            {CKA_PRIVATE, isPrivate, sizeof(CK_BBOOL)},
            {CKA_ENCRYPT, &m_bTrue, sizeof(CK_BBOOL)},
            {CKA_DECRYPT, &m_bTrue, sizeof(CK_BBOOL)},
            {CKA_VALUE, const_cast<unsigned char *>(value), valueLen},
            {CKA_VALUE_LEN, &valueLenAttr, sizeof(valueLenAttr)},
        };
        CK_OBJECT_HANDLE hKey = 0;
        CK_RV rv = m_module.C_CreateObject(hSession, tmpl, std::size(tmpl), &hKey);
        int result = KEY_OK;
        if (rv != CKR_OK) {
            hKey = 0;
            result = LAYER_ERR_SYMKEY;
        }
        if (phKey) *phKey = hKey;
        return result;
    });
}
