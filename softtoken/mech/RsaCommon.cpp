#include "softtoken/mech/RsaCommon.h"

#include <openssl/rsa.h>

#include <cstring>

#include "softtoken/mech/Digest.h"
#include "softtoken/mech/Handler.h"

namespace kst {

namespace {

class DigestSignOp : public Operation {
public:
    DigestSignOp(EVP_MD_CTX *ctx, bool sign, size_t k) : m_ctx(ctx), m_sign(sign), m_k(k) {}
    CK_RV Absorb(const unsigned char *in, size_t inLen) override {
        int ok = m_sign ? EVP_DigestSignUpdate(m_ctx.get(), in, inLen)
                        : EVP_DigestVerifyUpdate(m_ctx.get(), in, inLen);
        return ok == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
    }
    CK_RV Final(unsigned char *out, CK_ULONG *outLen) override {
        bool proceed = false;
        CK_RV rv = CheckOutput(out, outLen, m_k, proceed);
        if (!proceed) return rv;
        size_t n = m_k;
        if (EVP_DigestSignFinal(m_ctx.get(), out, &n) != 1) return CKR_FUNCTION_FAILED;
        *outLen = static_cast<CK_ULONG>(n);
        return CKR_OK;
    }
    CK_RV VerifyFinal(const unsigned char *sig, size_t sigLen) override {
        if (sigLen != m_k) return CKR_SIGNATURE_LEN_RANGE;
        return EVP_DigestVerifyFinal(m_ctx.get(), sig, sigLen) == 1 ? CKR_OK
                                                                    : CKR_SIGNATURE_INVALID;
    }

private:
    MdCtxPtr m_ctx;
    bool m_sign;
    size_t m_k;
};

}  // namespace

CK_RV CheckRsaKey(const Object &key, CK_FLAGS use) {
    bool wantPrivate = use == CKF_SIGN || use == CKF_DECRYPT || use == CKF_UNWRAP;
    if (KeyType(key) != CKK_RSA ||
        KeyClass(key) != (wantPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY))
        return CKR_KEY_TYPE_INCONSISTENT;
    if (!key.rsa) {
        CK_RV rv = RsaKey::FromAttrs(key.attrs, wantPrivate, key.rsa);
        if (rv != CKR_OK) return CKR_KEY_TYPE_INCONSISTENT;
    }
    return CKR_OK;
}

CK_RV RsaUnwrapValue(const RsaKey &key, const RsaPadding &pad, const unsigned char *in,
                     size_t inLen, Bytes &value) {
    value.resize(key.ModulusBytes());
    CK_ULONG n = static_cast<CK_ULONG>(value.size());
    CK_RV rv = RsaRun(key, CKF_DECRYPT, pad, in, inLen, value.data(), &n);
    if (rv != CKR_OK) {
        Wipe(value);
        return rv == CKR_ENCRYPTED_DATA_INVALID ? CKR_WRAPPED_KEY_INVALID : rv;
    }
    value.resize(n);
    return CKR_OK;
}

CK_RV RsaRun(const RsaKey &key, CK_FLAGS use, const RsaPadding &pad, const unsigned char *in,
             size_t inLen, unsigned char *out, CK_ULONG *outLen) {
    size_t k = key.ModulusBytes();
    if (!outLen) return CKR_ARGUMENTS_BAD;
    if (!out) {
        *outLen = static_cast<CK_ULONG>(k);  // for decryption an upper bound
        return CKR_OK;
    }
    if (use != CKF_DECRYPT && *outLen < k) {
        *outLen = static_cast<CK_ULONG>(k);
        return CKR_BUFFER_TOO_SMALL;
    }
    PkeyCtxPtr ctx = key.NewCtx();
    int ok = 0;
    if (ctx) {
        switch (use) {
            case CKF_SIGN:
                ok = EVP_PKEY_sign_init(ctx.get());
                break;
            case CKF_ENCRYPT:
                ok = EVP_PKEY_encrypt_init(ctx.get());
                break;
            default:
                ok = EVP_PKEY_decrypt_init(ctx.get());
        }
    }
    if (ok != 1 || !pad(ctx.get())) return CKR_FUNCTION_FAILED;
    if (use == CKF_SIGN || use == CKF_ENCRYPT) {
        size_t n = k;
        ok = use == CKF_SIGN ? EVP_PKEY_sign(ctx.get(), out, &n, in, inLen)
                             : EVP_PKEY_encrypt(ctx.get(), out, &n, in, inLen);
        if (ok != 1) return CKR_FUNCTION_FAILED;
        *outLen = static_cast<CK_ULONG>(n);
        return CKR_OK;
    }
    if (inLen != k) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    Bytes plain(k);
    size_t n = k;
    CK_RV rv = CKR_OK;
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &n, in, inLen) != 1) {
        rv = CKR_ENCRYPTED_DATA_INVALID;
    } else if (*outLen < n) {
        *outLen = static_cast<CK_ULONG>(n);
        rv = CKR_BUFFER_TOO_SMALL;
    } else {
        if (n) std::memcpy(out, plain.data(), n);
        *outLen = static_cast<CK_ULONG>(n);
    }
    Wipe(plain);
    return rv;
}

CK_RV RsaVerify(const RsaKey &key, const RsaPadding &pad, const unsigned char *in, size_t inLen,
                const unsigned char *sig, size_t sigLen) {
    if (sigLen != key.ModulusBytes()) return CKR_SIGNATURE_LEN_RANGE;
    PkeyCtxPtr ctx = key.NewCtx();
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 || !pad(ctx.get())) return CKR_FUNCTION_FAILED;
    return EVP_PKEY_verify(ctx.get(), sig, sigLen, in, inLen) == 1 ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV StartRsaDigestSign(const ObjectPtr &key, const char *md, bool sign, const RsaPadding &pad,
                         OperationPtr &out) {
    const RsaKey &rsa = *key->rsa;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx) return CKR_HOST_MEMORY;
    out = std::make_unique<DigestSignOp>(ctx, sign, rsa.ModulusBytes());
    EVP_PKEY_CTX *pctx = nullptr;  // owned by ctx
    int ok =
        sign ? EVP_DigestSignInit_ex(ctx, &pctx, md, CryptoContext(), nullptr, rsa.Pkey(), nullptr)
             : EVP_DigestVerifyInit_ex(ctx, &pctx, md, CryptoContext(), nullptr, rsa.Pkey(),
                                       nullptr);
    if (ok != 1 || !pad(pctx)) {
        out.reset();
        return CKR_FUNCTION_FAILED;
    }
    return CKR_OK;
}

}  // namespace kst
