// RSA PSS signatures: CKM_RSA_PKCS_PSS on a hash the caller made, and the
// hash-and-sign CKM_SHA*_RSA_PKCS_PSS mechanisms, with the hash, MGF1 hash
// and salt length of CK_RSA_PKCS_PSS_PARAMS.
#include <openssl/rsa.h>

#include "softtoken/core/Mechanisms.h"
#include "softtoken/mech/Digest.h"
#include "softtoken/mech/Handler.h"
#include "softtoken/mech/RsaCommon.h"

namespace kst {

namespace {

const CK_RSA_PKCS_PSS_PARAMS &Params(const CK_MECHANISM &m) {
    return *static_cast<const CK_RSA_PKCS_PSS_PARAMS *>(m.pParameter);
}

// raw: the caller hashed the data, so the hash is named to the signature.
RsaPadding PssPadding(const CK_RSA_PKCS_PSS_PARAMS &p, bool raw) {
    const char *md = DigestName(p.hashAlg), *mgf = MgfDigestName(p.mgf);
    int salt = static_cast<int>(p.sLen);
    return [md, mgf, salt, raw](EVP_PKEY_CTX *c) {
        return EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PSS_PADDING) == 1 &&
               (!raw || EVP_PKEY_CTX_set_signature_md(c, FetchDigest(md)) == 1) &&
               EVP_PKEY_CTX_set_rsa_mgf1_md_name(c, mgf, nullptr) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(c, salt) == 1;
    };
}

class RawPssOp : public WholeMessageOp {
public:
    RawPssOp(RsaPadding pad, size_t hashLen) : m_pad(std::move(pad)), m_hashLen(hashLen) {}

protected:
    CK_RV Compute(const unsigned char *in, size_t inLen, unsigned char *out,
                  CK_ULONG *outLen) override {
        if (inLen != m_hashLen) return CKR_DATA_LEN_RANGE;
        return RsaRun(*key->rsa, CKF_SIGN, m_pad, in, inLen, out, outLen);
    }
    CK_RV Check(const unsigned char *in, size_t inLen, const unsigned char *sig,
                size_t sigLen) override {
        if (sigLen != key->rsa->ModulusBytes()) return CKR_SIGNATURE_LEN_RANGE;
        if (inLen != m_hashLen) return CKR_DATA_LEN_RANGE;
        return RsaVerify(*key->rsa, m_pad, in, inLen, sig, sigLen);
    }

private:
    RsaPadding m_pad;
    size_t m_hashLen;
};

class RsaPssFamily : public Handler {
public:
    CK_RV CheckParams(const CK_MECHANISM &m, CK_FLAGS) const override {
        if (!m.pParameter || m.ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS))
            return CKR_MECHANISM_PARAM_INVALID;
        const CK_RSA_PKCS_PSS_PARAMS &p = Params(m);
        if (!DigestName(p.hashAlg) || p.hashAlg == CKM_MD5 || !MgfDigestName(p.mgf))
            return CKR_MECHANISM_PARAM_INVALID;
        if (m.mechanism != CKM_RSA_PKCS_PSS && p.hashAlg != MechanismHash(m.mechanism))
            return CKR_MECHANISM_PARAM_INVALID;
        return CKR_OK;
    }
    CK_RV CheckKey(const CK_MECHANISM &m, const Object &key, CK_FLAGS use) const override {
        CK_RV rv = CheckRsaKey(key, use);
        if (rv != CKR_OK) return rv;
        // The salt must leave room for the hash and two bytes of encoding.
        size_t k = key.rsa->ModulusBytes(), h = DigestLength(Params(m).hashAlg);
        return Params(m).sLen + h + 2 <= k ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
    }
    CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &key, CK_FLAGS use,
               OperationPtr &out) const override {
        const CK_RSA_PKCS_PSS_PARAMS &p = Params(m);
        if (m.mechanism == CKM_RSA_PKCS_PSS) {
            out = std::make_unique<RawPssOp>(PssPadding(p, true), DigestLength(p.hashAlg));
            return CKR_OK;
        }
        return StartRsaDigestSign(key, DigestName(p.hashAlg), use == CKF_SIGN, PssPadding(p, false),
                                  out);
    }
};

}  // namespace

const Handler &RsaPssHandler() {
    static const RsaPssFamily h;
    return h;
}

}  // namespace kst
