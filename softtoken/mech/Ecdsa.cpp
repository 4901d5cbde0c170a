// EC keys and ECDSA on the named curves P-256 and P-384: key-pair
// generation, CKM_ECDSA on a hash the caller made, and the hash-and-sign
// CKM_ECDSA_SHA* mechanisms. Signatures are r and s, each as long as the
// curve's field, one after the other.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstring>

#include "softtoken/core/Mechanisms.h"
#include "softtoken/crypto/EcKey.h"
#include "softtoken/mech/Digest.h"
#include "softtoken/mech/Handler.h"

namespace kst {

namespace {

// Longest input CKM_ECDSA takes: a hash, which no hash here exceeds.
constexpr size_t kMaxRawInput = 64;

class EcdsaOp : public Operation {
public:
    // md null: the input is the hash itself.
    EcdsaOp(std::shared_ptr<EcKey> ec, EVP_MD_CTX *md) : m_ec(std::move(ec)), m_md(md) {}

    CK_RV Once(const unsigned char *in, size_t inLen, unsigned char *out,
               CK_ULONG *outLen) override {
        bool proceed = false;
        CK_RV rv = CheckOutput(out, outLen, SigLen(), proceed);
        if (!proceed) return rv;
        rv = Absorb(in, inLen);
        return rv != CKR_OK ? rv : Final(out, outLen);
    }
    CK_RV VerifyOnce(const unsigned char *in, size_t inLen, const unsigned char *sig,
                     size_t sigLen) override {
        CK_RV rv = Absorb(in, inLen);
        return rv != CKR_OK ? rv : VerifyFinal(sig, sigLen);
    }
    CK_RV Absorb(const unsigned char *in, size_t inLen) override {
        if (m_md)
            return EVP_DigestUpdate(m_md.get(), in, inLen) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
        if (inLen > kMaxRawInput - m_hash.size()) return CKR_DATA_LEN_RANGE;
        m_hash.insert(m_hash.end(), in, in + inLen);
        return CKR_OK;
    }
    CK_RV Final(unsigned char *out, CK_ULONG *outLen) override;
    CK_RV VerifyFinal(const unsigned char *sig, size_t sigLen) override;

private:
    size_t SigLen() const { return 2 * m_ec->FieldBytes(); }
    // The hash to sign: the digest's result, or the caller's input.
    CK_RV Hash(Bytes &h);

    std::shared_ptr<EcKey> m_ec;
    MdCtxPtr m_md;
    Bytes m_hash;
};

CK_RV EcdsaOp::Hash(Bytes &h) {
    if (!m_md) {
        if (m_hash.empty()) return CKR_DATA_LEN_RANGE;
        h = m_hash;
        return CKR_OK;
    }
    h.resize(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    if (EVP_DigestFinal_ex(m_md.get(), h.data(), &n) != 1) return CKR_FUNCTION_FAILED;
    h.resize(n);
    return CKR_OK;
}

CK_RV EcdsaOp::Final(unsigned char *out, CK_ULONG *outLen) {
    bool proceed = false;
    CK_RV rv = CheckOutput(out, outLen, SigLen(), proceed);
    if (!proceed) return rv;
    Bytes h;
    rv = Hash(h);
    if (rv != CKR_OK) return rv;
    PkeyCtxPtr ctx = m_ec->NewCtx();
    size_t derLen = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &derLen, h.data(), h.size()) != 1)
        return CKR_FUNCTION_FAILED;
    Bytes der(derLen);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, h.data(), h.size()) != 1)
        return CKR_FUNCTION_FAILED;
    const unsigned char *p = der.data();
    EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derLen)));
    if (!sig) return CKR_FUNCTION_FAILED;
    int field = static_cast<int>(m_ec->FieldBytes());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, field) != field ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + field, field) != field)
        return CKR_FUNCTION_FAILED;
    *outLen = static_cast<CK_ULONG>(SigLen());
    return CKR_OK;
}

CK_RV EcdsaOp::VerifyFinal(const unsigned char *sig, size_t sigLen) {
    if (sigLen != SigLen()) return CKR_SIGNATURE_LEN_RANGE;
    Bytes h;
    CK_RV rv = Hash(h);
    if (rv != CKR_OK) return rv;
    int field = static_cast<int>(m_ec->FieldBytes());
    EcdsaSigPtr s(ECDSA_SIG_new());
    BIGNUM *r = BN_bin2bn(sig, field, nullptr), *sv = BN_bin2bn(sig + field, field, nullptr);
    if (!s || !r || !sv || ECDSA_SIG_set0(s.get(), r, sv) != 1) {
        BN_free(r);
        BN_free(sv);
        return CKR_HOST_MEMORY;
    }
    unsigned char *der = nullptr;
    int derLen = i2d_ECDSA_SIG(s.get(), &der);
    if (derLen <= 0) return CKR_FUNCTION_FAILED;
    PkeyCtxPtr ctx = m_ec->NewCtx();
    int ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1
                 ? EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(derLen), h.data(), h.size())
                 : -1;
    OPENSSL_free(der);
    if (ok < 0 && !ctx) return CKR_FUNCTION_FAILED;
    return ok == 1 ? CKR_OK : CKR_SIGNATURE_INVALID;
}

class EcdsaFamily : public Handler {
public:
    CK_RV CheckKey(const CK_MECHANISM &, const Object &key, CK_FLAGS use) const override {
        bool wantPrivate = use == CKF_SIGN;
        if (KeyType(key) != CKK_EC ||
            KeyClass(key) != (wantPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY))
            return CKR_KEY_TYPE_INCONSISTENT;
        if (!key.ec && EcKey::FromAttrs(key.attrs, wantPrivate, key.ec) != CKR_OK)
            return CKR_KEY_TYPE_INCONSISTENT;
        return CKR_OK;
    }
    CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &key, CK_FLAGS,
               OperationPtr &out) const override {
        EVP_MD_CTX *md = nullptr;
        if (m.mechanism != CKM_ECDSA) {
            EVP_MD *type = FetchDigest(DigestName(MechanismHash(m.mechanism)));
            if (!type) return CKR_MECHANISM_INVALID;
            md = EVP_MD_CTX_new();
            if (!md) return CKR_HOST_MEMORY;
            if (EVP_DigestInit_ex2(md, type, nullptr) != 1) {
                EVP_MD_CTX_free(md);
                return CKR_FUNCTION_FAILED;
            }
        }
        out = std::make_unique<EcdsaOp>(key->ec, md);
        return CKR_OK;
    }
    CK_RV GeneratePair(const CK_MECHANISM &, const AttrMap &pubTmpl, CK_KEY_TYPE &type,
                       AttrMap &pub, AttrMap &priv) const override {
        auto params = pubTmpl.find(CKA_EC_PARAMS);
        if (params == pubTmpl.end()) return CKR_TEMPLATE_INCOMPLETE;
        type = CKK_EC;
        return EcKey::Generate(params->second, pub, priv);
    }
};

}  // namespace

const Handler &EcdsaHandler() {
    static const EcdsaFamily h;
    return h;
}

}  // namespace kst
