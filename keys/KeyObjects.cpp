// RSA key objects of a key container: each creator replaces the object of
// its class, container and key spec with one built from the key's components.
#include <openssl/core_names.h>

#include <iterator>

#include "keys/ContainerNaming.h"
#include "keys/RsaKeyCodec.h"
#include "token/Pkcs11Layer.h"

namespace {

// Every key object carries the exponent 65537, whatever the key gave.
unsigned char kPublicExponent[] = {0x01, 0x00, 0x01};

CK_ATTRIBUTE Bytes(CK_ATTRIBUTE_TYPE type, common::SecretBytes &value) {
    return CK_ATTRIBUTE{type, value.data(), static_cast<CK_ULONG>(value.size())};
}

}  // namespace

int CPkcs11Layer::CreatePrivateKeyObject(CK_SESSION_HANDLE hSession, int keySpec,
                                         const char *containerName, int containerNameLen,
                                         const EVP_PKEY *rsa) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (!keys::IsRsaKey(rsa) || !keys::IsValidContainer(containerName, containerNameLen))
            return KEY_ERR_PARAM;

        // The components are taken before the old object goes, so a key that
        // lacks one leaves the container as it was.
        keys::RsaPrivateParts parts;
        if (!keys::ReadPrivateParts(rsa, parts)) return KEY_ERR_PARAM;

        int rv = DeleteSamePrivateKeyObject(hSession, keySpec, containerName, containerNameLen);
        if (rv != KEY_OK) return rv;

        keys::ExternId id(containerName, keySpec);
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_KEY_TYPE keyType = CKK_RSA;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
            {CKA_PRIVATE, &m_bTrue, sizeof(m_bTrue)},
            {CKA_ID, id.Value(), id.Length()},
            {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
            {CKA_EXTRACTABLE, &m_bFalse, sizeof(m_bFalse)},
            Bytes(CKA_MODULUS, parts.n),
            {CKA_PUBLIC_EXPONENT, kPublicExponent, sizeof(kPublicExponent)},
            Bytes(CKA_PRIME_1, parts.p),
            Bytes(CKA_PRIME_2, parts.q),
            Bytes(CKA_EXPONENT_1, parts.dp),
            Bytes(CKA_EXPONENT_2, parts.dq),
            Bytes(CKA_COEFFICIENT, parts.qinv),
            Bytes(CKA_PRIVATE_EXPONENT, parts.d),
            keys::ContainerAttribute(containerName, containerNameLen),
            {CKA_DECRYPT, keySpec == KEY_SPEC_EXCHANGE ? &m_bTrue : &m_bFalse, sizeof(CK_BBOOL)},
            {CKA_SIGN, &m_bTrue, sizeof(m_bTrue)},
        };
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        return static_cast<int>(m_module.C_CreateObject(hSession, tmpl, std::size(tmpl), &hObject));
    });
}

int CPkcs11Layer::CreatePublicKeyObject(CK_SESSION_HANDLE hSession, int keySpec,
                                        const char *containerName, int containerNameLen,
                                        const EVP_PKEY *rsa) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (!keys::IsRsaKey(rsa) || !keys::IsValidContainer(containerName, containerNameLen))
            return KEY_ERR_PARAM;

        common::SecretBytes n;
        if (!keys::ReadPublicModulus(rsa, n)) return KEY_ERR_PARAM;

        int rv = DeleteSamePublicKeyObject(hSession, keySpec, containerName, containerNameLen);
        if (rv != KEY_OK) return rv;

        keys::ExternId id(containerName, keySpec);
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        CK_KEY_TYPE keyType = CKK_RSA;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
            {CKA_PRIVATE, &m_bFalse, sizeof(m_bFalse)},
            {CKA_ID, id.Value(), id.Length()},
            {CKA_KEY_TYPE, &keyType, sizeof(keyType)},
            {CKA_EXTRACTABLE, &m_bFalse, sizeof(m_bFalse)},
            Bytes(CKA_MODULUS, n),
            {CKA_PUBLIC_EXPONENT, kPublicExponent, sizeof(kPublicExponent)},
            keys::ContainerAttribute(containerName, containerNameLen),
            {CKA_ENCRYPT, keySpec == KEY_SPEC_EXCHANGE ? &m_bTrue : &m_bFalse, sizeof(CK_BBOOL)},
            {CKA_VERIFY, &m_bTrue, sizeof(m_bTrue)},
        };
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        return static_cast<int>(m_module.C_CreateObject(hSession, tmpl, std::size(tmpl), &hObject));
    });
}
