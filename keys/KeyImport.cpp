// Import of DER RSA keys (PKCS#1) into a key container. The key is read
// straight from the caller's bytes, whatever their length; anything that is
// not a well-formed key of the expected structure is an invalid argument.
#include <openssl/core_names.h>
#include <openssl/err.h>

#include "keys/RsaKeyCodec.h"
#include "token/Pkcs11Layer.h"

namespace {

// A private key is taken only when it is consistent (public, private and
// pairwise checks) and has its private exponent. Only a check that answers
// 1 passes: -1 (the check itself failed) and -2 (no check available) say
// nothing about the key.
bool IsUsablePrivateKey(EVP_PKEY *key) {
    common::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    bool ok = ctx && EVP_PKEY_check(ctx.get()) == 1;
    common::SecretBytes d;
    ok = ok && keys::GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_D, d) && d.size() > 0;
    ERR_clear_error();
    return ok;
}

// The decoded key, or null when the bytes are no usable key of its half.
common::PkeyPtr UsablePublicKey(const unsigned char *key, int keyLen) {
    if (key == nullptr || keyLen <= 0) return nullptr;
    return keys::DecodeRsaPublicKey(key, static_cast<size_t>(keyLen));
}

common::PkeyPtr UsablePrivateKey(const unsigned char *key, int keyLen) {
    if (key == nullptr || keyLen <= 0) return nullptr;
    common::PkeyPtr rsa = keys::DecodeRsaPrivateKey(key, static_cast<size_t>(keyLen));
    if (!rsa || !IsUsablePrivateKey(rsa.get())) return nullptr;
    return rsa;
}

}  // namespace

int CPkcs11Layer::ImportPublicKeyData(CK_SESSION_HANDLE hSession, int keySpec,
                                      const char *containerName, int containerNameLen,
                                      const unsigned char *key, int keyLen) {
    return LayerOp([&]() -> int {
        common::PkeyPtr rsa = UsablePublicKey(key, keyLen);
        if (!rsa) return KEY_ERR_PARAM;
        // The object's creation reads the modulus (once) and refuses a key
        // without one before it touches the token.
        return CreatePublicKeyObject(hSession, keySpec, containerName, containerNameLen, rsa.get());
    });
}

int CPkcs11Layer::ImportPrivateKeyData(CK_SESSION_HANDLE hSession, int keySpec,
                                       const char *containerName, int containerNameLen,
                                       const unsigned char *key, int keyLen) {
    return LayerOp([&]() -> int {
        common::PkeyPtr rsa = UsablePrivateKey(key, keyLen);
        if (!rsa) return KEY_ERR_PARAM;
        return CreatePrivateKeyObject(hSession, keySpec, containerName, containerNameLen,
                                      rsa.get());
    });
}

int CPkcs11Layer::ImportRsaKeyPairData(CK_SESSION_HANDLE hSession, int keySpec,
                                       const char *containerName, int containerNameLen,
                                       const unsigned char *pubKey, int pubKeyLen,
                                       const unsigned char *priKey, int priKeyLen) {
    return LayerOp([&]() -> int {
        // Both halves are checked before the first change to the token.
        keys::RsaPrivateParts parts;
        common::SecretBytes modulus;
        common::PkeyPtr pub = UsablePublicKey(pubKey, pubKeyLen);
        common::PkeyPtr pri = UsablePrivateKey(priKey, priKeyLen);
        if (!pub || !pri || !keys::ReadPublicModulus(pub.get(), modulus) ||
            !keys::ReadPrivateParts(pri.get(), parts))
            return KEY_ERR_PARAM;

        int rv =
            CreatePublicKeyObject(hSession, keySpec, containerName, containerNameLen, pub.get());
        if (rv != KEY_OK) return rv;
        // A private half the module refuses takes the new public key with it;
        // the old key objects it replaced stay replaced.
        rv = CreatePrivateKeyObject(hSession, keySpec, containerName, containerNameLen, pri.get());
        if (rv != KEY_OK)
            DeleteSamePublicKeyObject(hSession, keySpec, containerName, containerNameLen);
        return rv;
    });
}
