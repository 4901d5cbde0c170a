// RSA PKCS#1 v1.5: raw CKM_RSA_PKCS (encrypt, decrypt, sign, verify, wrap,
// unwrap), the hash-and-sign CKM_SHA*_RSA_PKCS mechanisms, and key-pair
// generation.
#include <openssl/rsa.h>

#include "softtoken/core/Attributes.h"
#include "softtoken/core/Mechanisms.h"
#include "softtoken/mech/Digest.h"
#include "softtoken/mech/Handler.h"
#include "softtoken/mech/RsaCommon.h"

namespace kst {

namespace {

bool Pkcs1(EVP_PKEY_CTX *ctx) { return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1; }

// OpenSSL recovers no empty message from a PKCS#1 v1.5 signature, though it
// signs one: the block of an empty message is checked here instead, as
// 00 01, the FF bytes (at least eight), 00.
CK_RV VerifyEmpty(const RsaKey &key, const unsigned char *sig, size_t sigLen) {
    PkeyCtxPtr ctx = key.NewCtx();
    Bytes block(key.ModulusBytes());
    size_t n = block.size();
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1)
        return CKR_FUNCTION_FAILED;
    if (EVP_PKEY_verify_recover(ctx.get(), block.data(), &n, sig, sigLen) != 1 ||
        n != block.size() || n < 11)
        return CKR_SIGNATURE_INVALID;
    bool ok = block[0] == 0x00 && block[1] == 0x01 && block[n - 1] == 0x00;
    for (size_t i = 2; i + 1 < n; ++i) ok = ok && block[i] == 0xFF;
    return ok ? CKR_OK : CKR_SIGNATURE_INVALID;
}

// Length checks of the raw mechanism: at most k - 11 bytes go in, a
// cipher text is exactly k bytes.
CK_RV CheckLength(const RsaKey &key, CK_FLAGS use, size_t inLen) {
    size_t k = key.ModulusBytes();
    if (use == CKF_DECRYPT || use == CKF_UNWRAP)
        return inLen == k ? CKR_OK : CKR_ENCRYPTED_DATA_LEN_RANGE;
    return inLen <= k - 11 ? CKR_OK : CKR_DATA_LEN_RANGE;
}

class RawOp : public WholeMessageOp {
public:
    explicit RawOp(CK_FLAGS use) : m_use(use) {}

protected:
    CK_RV Compute(const unsigned char *in, size_t inLen, unsigned char *out,
                  CK_ULONG *outLen) override {
        CK_RV rv = CheckLength(*key->rsa, m_use, inLen);
        return rv != CKR_OK ? rv : RsaRun(*key->rsa, m_use, Pkcs1, in, inLen, out, outLen);
    }
    CK_RV Check(const unsigned char *in, size_t inLen, const unsigned char *sig,
                size_t sigLen) override {
        if (sigLen != key->rsa->ModulusBytes()) return CKR_SIGNATURE_LEN_RANGE;
        CK_RV rv = CheckLength(*key->rsa, CKF_VERIFY, inLen);
        if (rv != CKR_OK) return rv;
        return inLen == 0 ? VerifyEmpty(*key->rsa, sig, sigLen)
                          : RsaVerify(*key->rsa, Pkcs1, in, inLen, sig, sigLen);
    }

private:
    CK_FLAGS m_use;
};

class RsaPkcsFamily : public Handler {
public:
    CK_RV CheckKey(const CK_MECHANISM &, const Object &key, CK_FLAGS use) const override {
        return CheckRsaKey(key, use);
    }
    CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &key, CK_FLAGS use,
               OperationPtr &out) const override {
        if (m.mechanism == CKM_RSA_PKCS) {
            out = std::make_unique<RawOp>(use);
            return CKR_OK;
        }
        const char *md = DigestName(MechanismHash(m.mechanism));
        if (!md) return CKR_MECHANISM_INVALID;
        return StartRsaDigestSign(key, md, use == CKF_SIGN, Pkcs1, out);
    }
    CK_RV GeneratePair(const CK_MECHANISM &, const AttrMap &pubTmpl, CK_KEY_TYPE &type,
                       AttrMap &pub, AttrMap &priv) const override {
        CK_ULONG bits = 0;
        if (!GetUlong(pubTmpl, CKA_MODULUS_BITS, bits)) return CKR_TEMPLATE_INCOMPLETE;
        Bytes exponent;
        auto e = pubTmpl.find(CKA_PUBLIC_EXPONENT);
        if (e != pubTmpl.end()) exponent = e->second;
        type = CKK_RSA;
        return RsaKey::Generate(bits, exponent, pub, priv);
    }
    CK_RV Wrap(const CK_MECHANISM &, const Object &wrappingKey, const Bytes &value,
               unsigned char *out, CK_ULONG *outLen) const override {
        CK_RV rv = CheckLength(*wrappingKey.rsa, CKF_WRAP, value.size());
        if (rv != CKR_OK) return CKR_KEY_SIZE_RANGE;
        return RsaRun(*wrappingKey.rsa, CKF_ENCRYPT, Pkcs1, value.data(), value.size(), out,
                      outLen);
    }
    CK_RV Unwrap(const CK_MECHANISM &, const Object &unwrappingKey, const unsigned char *in,
                 size_t inLen, Bytes &value) const override {
        const RsaKey &rsa = *unwrappingKey.rsa;
        if (CheckLength(rsa, CKF_UNWRAP, inLen) != CKR_OK) return CKR_WRAPPED_KEY_LEN_RANGE;
        return RsaUnwrapValue(rsa, Pkcs1, in, inLen, value);
    }
};

}  // namespace

const Handler &RsaPkcsHandler() {
    static const RsaPkcsFamily h;
    return h;
}

}  // namespace kst
