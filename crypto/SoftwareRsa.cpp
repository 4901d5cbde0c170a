// The public-key half of the private-key encryption pair: the library reads
// the modulus of the container's public key object and recovers the data
// with OpenSSL, so no login is needed.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstring>

#include "common/OsslPtr.h"
#include "crypto/WorkBuffer.h"
#include "token/Pkcs11Layer.h"

using common::BnPtr;
using common::ParamBldPtr;
using common::ParamPtr;
using common::PkeyCtxPtr;
using common::PkeyPtr;

namespace {

// Errors OpenSSL queues during one operation are dropped at its end, so the
// caller's own queue is left as it was.
class COpenSslErrorScope {
public:
    COpenSslErrorScope() { ERR_set_mark(); }
    ~COpenSslErrorScope() { ERR_pop_to_mark(); }
    COpenSslErrorScope(const COpenSslErrorScope &) = delete;
    COpenSslErrorScope &operator=(const COpenSslErrorScope &) = delete;
};

}  // namespace

int CPkcs11Layer::LoadPublicModulus(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey,
                                    EVP_PKEY **rsa) {
    return LayerOp([&]() -> int {
        COpenSslErrorScope errors;
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (rsa == nullptr) return LAYER_ERR_NOT_FOUND;
        *rsa = nullptr;

        // The modulus is read at the length the module reports, so keys of any
        // size work.
        CK_ATTRIBUTE query = {CKA_MODULUS, nullptr, 0};
        if (m_module.C_GetAttributeValue(hSession, hKey, &query, 1) != CKR_OK ||
            query.ulValueLen == 0 || query.ulValueLen == CK_UNAVAILABLE_INFORMATION)
            return LAYER_ERR_NOT_FOUND;
        CWorkBuffer modulus(query.ulValueLen);
        if (!modulus.IsValid()) return LAYER_ERR_NOT_FOUND;
        CK_ATTRIBUTE read = {CKA_MODULUS, modulus.Data(), query.ulValueLen};
        if (m_module.C_GetAttributeValue(hSession, hKey, &read, 1) != CKR_OK ||
            read.ulValueLen == 0 || read.ulValueLen > modulus.Size())
            return LAYER_ERR_NOT_FOUND;

        // Every public key object this library creates carries e = 65537.
        static const unsigned char kExponent[] = {0x01, 0x00, 0x01};
        BnPtr n(BN_bin2bn(modulus.Data(), static_cast<int>(read.ulValueLen), nullptr));
        BnPtr e(BN_bin2bn(kExponent, sizeof(kExponent), nullptr));
        ParamBldPtr bld(OSSL_PARAM_BLD_new());
        if (!n || !e || !bld || BN_is_zero(n.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
            !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
            return LAYER_ERR_NOT_FOUND;
        ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY *key = nullptr;
        if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
            return LAYER_ERR_NOT_FOUND;
        *rsa = key;
        return KEY_OK;
    });
}

int CPkcs11Layer::PublicKeyDecrypt(CK_SESSION_HANDLE hSession, int keySpec,
                                   const char *containerName, int containerNameLen,
                                   const unsigned char *in, unsigned long inLen, unsigned char *out,
                                   unsigned long *outLen) {
    return LayerOp([&]() -> int {
        COpenSslErrorScope errors;
        CK_OBJECT_HANDLE hKey = 0;
        if (FindPublicKeyObject(hSession, &hKey, keySpec, containerName, containerNameLen) !=
            KEY_OK)
            return LAYER_ERR_NOT_FOUND;
        EVP_PKEY *loaded = nullptr;
        if (LoadPublicModulus(hSession, hKey, &loaded) != KEY_OK) return LAYER_ERR_NOT_FOUND;
        PkeyPtr key(loaded);
        if (in == nullptr || out == nullptr || outLen == nullptr) return LAYER_ERR_NOT_FOUND;

        // Recover into a scratch buffer of the modulus size first: the caller's
        // buffer is written only when the data fits its stated capacity.
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        const int size = EVP_PKEY_get_size(key.get());
        if (!ctx || size <= 0 || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
            return LAYER_ERR_NOT_FOUND;
        CWorkBuffer recovered(static_cast<size_t>(size));
        size_t got = recovered.Size();
        if (!recovered.IsValid() ||
            EVP_PKEY_verify_recover(ctx.get(), recovered.Data(), &got, in, inLen) <= 0)
            return LAYER_ERR_NOT_FOUND;
        // A too-small buffer is reported like every other failure of this path,
        // with *outLen unchanged.
        if (got > *outLen) return LAYER_ERR_NOT_FOUND;
        if (got) std::memcpy(out, recovered.Data(), got);
        *outLen = static_cast<unsigned long>(got);
        return KEY_OK;
    });
}
