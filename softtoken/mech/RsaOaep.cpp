// RSA OAEP: encryption, decryption, and wrapping of secret keys, with the
// hash, MGF1 hash and label of CK_RSA_PKCS_OAEP_PARAMS.
#include <openssl/crypto.h>
#include <openssl/rsa.h>

#include "softtoken/mech/Digest.h"
#include "softtoken/mech/Handler.h"
#include "softtoken/mech/RsaCommon.h"

namespace kst {

namespace {

const CK_RSA_PKCS_OAEP_PARAMS &Params(const CK_MECHANISM &m) {
    return *static_cast<const CK_RSA_PKCS_OAEP_PARAMS *>(m.pParameter);
}

struct Oaep {
    const char *md = nullptr;
    const char *mgf = nullptr;
    size_t hashLen = 0;
    Bytes label;

    explicit Oaep(const CK_MECHANISM &m) {
        const CK_RSA_PKCS_OAEP_PARAMS &p = Params(m);
        md = DigestName(p.hashAlg);
        mgf = MgfDigestName(p.mgf);
        hashLen = DigestLength(p.hashAlg);
        const auto *src = static_cast<const unsigned char *>(p.pSourceData);
        if (src) label.assign(src, src + p.ulSourceDataLen);
    }
    RsaPadding Padding() const {
        return [this](EVP_PKEY_CTX *c) {
            if (EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING) != 1 ||
                EVP_PKEY_CTX_set_rsa_oaep_md_name(c, md, nullptr) != 1 ||
                EVP_PKEY_CTX_set_rsa_mgf1_md_name(c, mgf, nullptr) != 1)
                return false;
            if (label.empty()) return true;
            // The context takes ownership of its own copy.
            void *copy = OPENSSL_memdup(label.data(), label.size());
            if (!copy) return false;
            if (EVP_PKEY_CTX_set0_rsa_oaep_label(c, copy, static_cast<int>(label.size())) == 1)
                return true;
            OPENSSL_free(copy);
            return false;
        };
    }
    // Largest message: k - 2 hLen - 2.
    bool Fits(const RsaKey &key, size_t len) const {
        return 2 * hashLen + 2 <= key.ModulusBytes() && len <= key.ModulusBytes() - 2 * hashLen - 2;
    }
};

class OaepOp : public WholeMessageOp {
public:
    OaepOp(const CK_MECHANISM &m, CK_FLAGS use) : m_oaep(m), m_use(use) {}

protected:
    CK_RV Compute(const unsigned char *in, size_t inLen, unsigned char *out,
                  CK_ULONG *outLen) override {
        const RsaKey &rsa = *key->rsa;
        if (m_use == CKF_ENCRYPT && !m_oaep.Fits(rsa, inLen)) return CKR_DATA_LEN_RANGE;
        if (m_use == CKF_DECRYPT && inLen != rsa.ModulusBytes())
            return CKR_ENCRYPTED_DATA_LEN_RANGE;
        return RsaRun(rsa, m_use, m_oaep.Padding(), in, inLen, out, outLen);
    }

private:
    Oaep m_oaep;
    CK_FLAGS m_use;
};

class RsaOaepFamily : public Handler {
public:
    CK_RV CheckParams(const CK_MECHANISM &m, CK_FLAGS) const override {
        if (!m.pParameter || m.ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS))
            return CKR_MECHANISM_PARAM_INVALID;
        const CK_RSA_PKCS_OAEP_PARAMS &p = Params(m);
        if (!DigestName(p.hashAlg) || p.hashAlg == CKM_MD5 || !MgfDigestName(p.mgf))
            return CKR_MECHANISM_PARAM_INVALID;
        // The label is the only encoding parameter source there is.
        if (p.source != CKZ_DATA_SPECIFIED && (p.source != 0 || p.ulSourceDataLen))
            return CKR_MECHANISM_PARAM_INVALID;
        if ((!p.pSourceData && p.ulSourceDataLen) || p.ulSourceDataLen > 65536)
            return CKR_MECHANISM_PARAM_INVALID;
        return CKR_OK;
    }
    CK_RV CheckKey(const CK_MECHANISM &, const Object &key, CK_FLAGS use) const override {
        return CheckRsaKey(key, use);
    }
    CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &, CK_FLAGS use,
               OperationPtr &out) const override {
        out = std::make_unique<OaepOp>(m, use);
        return CKR_OK;
    }
    CK_RV Wrap(const CK_MECHANISM &m, const Object &wrappingKey, const Bytes &value,
               unsigned char *out, CK_ULONG *outLen) const override {
        Oaep oaep(m);
        if (!oaep.Fits(*wrappingKey.rsa, value.size())) return CKR_KEY_SIZE_RANGE;
        return RsaRun(*wrappingKey.rsa, CKF_ENCRYPT, oaep.Padding(), value.data(), value.size(),
                      out, outLen);
    }
    CK_RV Unwrap(const CK_MECHANISM &m, const Object &unwrappingKey, const unsigned char *in,
                 size_t inLen, Bytes &value) const override {
        const RsaKey &rsa = *unwrappingKey.rsa;
        if (inLen != rsa.ModulusBytes()) return CKR_WRAPPED_KEY_LEN_RANGE;
        Oaep oaep(m);
        return RsaUnwrapValue(rsa, oaep.Padding(), in, inLen, value);
    }
};

}  // namespace

const Handler &RsaOaepHandler() {
    static const RsaOaepFamily h;
    return h;
}

}  // namespace kst
