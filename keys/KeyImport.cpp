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

}  // namespace

int CPkcs11Layer::ImportPublicKeyData(CK_SESSION_HANDLE hSession, int keySpec,
                                      const char *containerName, int containerNameLen,
                                      const unsigned char *key, int keyLen) {
    m_nLastError = KEY_OK;
    if (key == nullptr || keyLen <= 0) return m_nLastError = KEY_ERR_PARAM;
    common::PkeyPtr rsa = keys::DecodeRsaPublicKey(key, static_cast<size_t>(keyLen));
    if (!rsa) return m_nLastError = KEY_ERR_PARAM;
    // The object's creation reads the modulus (once) and refuses a key
    // without one before it touches the token.
    return m_nLastError =
               CreatePublicKeyObject(hSession, keySpec, containerName, containerNameLen, rsa.get());
}

int CPkcs11Layer::ImportPrivateKeyData(CK_SESSION_HANDLE hSession, int keySpec,
                                       const char *containerName, int containerNameLen,
                                       const unsigned char *key, int keyLen) {
    m_nLastError = KEY_OK;
    if (key == nullptr || keyLen <= 0) return m_nLastError = KEY_ERR_PARAM;
    common::PkeyPtr rsa = keys::DecodeRsaPrivateKey(key, static_cast<size_t>(keyLen));
    if (!rsa || !IsUsablePrivateKey(rsa.get())) return m_nLastError = KEY_ERR_PARAM;
    return m_nLastError = CreatePrivateKeyObject(hSession, keySpec, containerName, containerNameLen,
                                                 rsa.get());
}
