#include "softtoken/crypto/RsaKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace kst {

namespace {

const Bytes *Find(const AttrMap &attrs, CK_ATTRIBUTE_TYPE t) {
    auto it = attrs.find(t);
    return it == attrs.end() || it->second.empty() ? nullptr : &it->second;
}

BnPtr ToBn(const Bytes &b) {
    return BnPtr(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

Bytes FromBn(const BIGNUM *bn) {
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    if (!out.empty()) BN_bn2bin(bn, out.data());
    return out;
}

bool GetBn(EVP_PKEY *key, const char *name, Bytes &out) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return false;
    out = FromBn(bn);
    BN_clear_free(bn);
    return true;
}

}  // namespace

CK_RV RsaKey::FromAttrs(const AttrMap &attrs, bool isPrivate, std::shared_ptr<RsaKey> &out) {
    const Bytes *n = Find(attrs, CKA_MODULUS), *e = Find(attrs, CKA_PUBLIC_EXPONENT);
    const Bytes *d = Find(attrs, CKA_PRIVATE_EXPONENT);
    if (!n || !e || (isPrivate && !d)) return CKR_TEMPLATE_INCOMPLETE;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld) return CKR_HOST_MEMORY;
    std::vector<BnPtr> keep;
    auto push = [&](const char *name, const Bytes *b) {
        if (!b) return true;
        keep.push_back(ToBn(*b));
        return keep.back() && OSSL_PARAM_BLD_push_BN(bld.get(), name, keep.back().get()) == 1;
    };
    bool ok = push(OSSL_PKEY_PARAM_RSA_N, n) && push(OSSL_PKEY_PARAM_RSA_E, e);
    if (ok && isPrivate) {
        ok = push(OSSL_PKEY_PARAM_RSA_D, d);
        const Bytes *p = Find(attrs, CKA_PRIME_1), *q = Find(attrs, CKA_PRIME_2);
        const Bytes *dp = Find(attrs, CKA_EXPONENT_1), *dq = Find(attrs, CKA_EXPONENT_2);
        const Bytes *qi = Find(attrs, CKA_COEFFICIENT);
        if (ok && p && q && dp && dq && qi) {
            ok = push(OSSL_PKEY_PARAM_RSA_FACTOR1, p) && push(OSSL_PKEY_PARAM_RSA_FACTOR2, q) &&
                 push(OSSL_PKEY_PARAM_RSA_EXPONENT1, dp) &&
                 push(OSSL_PKEY_PARAM_RSA_EXPONENT2, dq) &&
                 push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi);
        }
    }
    if (!ok) return CKR_HOST_MEMORY;
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(CryptoContext(), "RSA", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return CKR_GENERAL_ERROR;
    EVP_PKEY *raw = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1)
        return CKR_ATTRIBUTE_VALUE_INVALID;
    auto key = std::make_shared<RsaKey>();
    key->m_key.reset(raw);
    int bits = EVP_PKEY_get_bits(raw);
    if (bits < 512 || bits > 16384) return CKR_ATTRIBUTE_VALUE_INVALID;
    key->m_k = static_cast<size_t>((bits + 7) / 8);
    key->m_private = isPrivate;
    out = std::move(key);
    return CKR_OK;
}

CK_RV RsaKey::Generate(CK_ULONG bits, const Bytes &exponent, AttrMap &pub, AttrMap &priv) {
    if (bits < 1024 || bits > 4096) return CKR_KEY_SIZE_RANGE;
    BnPtr e = ToBn(exponent.empty() ? Bytes{0x01, 0x00, 0x01} : exponent);
    if (!e || !BN_is_odd(e.get()) || BN_is_one(e.get())) return CKR_ATTRIBUTE_VALUE_INVALID;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(CryptoContext(), "RSA", nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1)
        return CKR_GENERAL_ERROR;
    EVP_PKEY *raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) != 1) return CKR_GENERAL_ERROR;
    PkeyPtr key(raw);
    struct Part {
        const char *name;
        CK_ATTRIBUTE_TYPE type;
        bool pub;
    };
    static const Part kParts[] = {
        {OSSL_PKEY_PARAM_RSA_N, CKA_MODULUS, true},
        {OSSL_PKEY_PARAM_RSA_E, CKA_PUBLIC_EXPONENT, true},
        {OSSL_PKEY_PARAM_RSA_D, CKA_PRIVATE_EXPONENT, false},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, CKA_PRIME_1, false},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, CKA_PRIME_2, false},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, CKA_EXPONENT_1, false},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, CKA_EXPONENT_2, false},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, CKA_COEFFICIENT, false},
    };
    for (const Part &p : kParts) {
        Bytes b;
        if (!GetBn(key.get(), p.name, b)) return CKR_GENERAL_ERROR;
        if (p.pub) pub[p.type] = b;
        priv[p.type] = std::move(b);
    }
    return CKR_OK;
}

PkeyCtxPtr RsaKey::NewCtx() const {
    return PkeyCtxPtr(EVP_PKEY_CTX_new_from_pkey(CryptoContext(), m_key.get(), nullptr));
}

CK_RV RsaKey::Sign(const unsigned char *in, size_t inLen, unsigned char *out,
                   size_t &outLen) const {
    if (!m_private) return CKR_KEY_TYPE_INCONSISTENT;
    if (inLen > m_k - 11) return CKR_DATA_LEN_RANGE;
    PkeyCtxPtr ctx = NewCtx();
    outLen = m_k;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), out, &outLen, in, inLen) != 1)
        return CKR_FUNCTION_FAILED;
    return CKR_OK;
}

CK_RV RsaKey::Verify(const unsigned char *in, size_t inLen, const unsigned char *sig,
                     size_t sigLen) const {
    if (sigLen != m_k) return CKR_SIGNATURE_LEN_RANGE;
    if (inLen > m_k - 11) return CKR_DATA_LEN_RANGE;
    PkeyCtxPtr ctx = NewCtx();
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return CKR_FUNCTION_FAILED;
    return EVP_PKEY_verify(ctx.get(), sig, sigLen, in, inLen) == 1 ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV RsaKey::Encrypt(const unsigned char *in, size_t inLen, unsigned char *out,
                      size_t &outLen) const {
    if (inLen > m_k - 11) return CKR_DATA_LEN_RANGE;
    PkeyCtxPtr ctx = NewCtx();
    outLen = m_k;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), out, &outLen, in, inLen) != 1)
        return CKR_FUNCTION_FAILED;
    return CKR_OK;
}

CK_RV RsaKey::Decrypt(const unsigned char *in, size_t inLen, unsigned char *out,
                      size_t &outLen) const {
    if (!m_private) return CKR_KEY_TYPE_INCONSISTENT;
    if (inLen != m_k) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    PkeyCtxPtr ctx = NewCtx();
    outLen = m_k;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return CKR_FUNCTION_FAILED;
    if (EVP_PKEY_decrypt(ctx.get(), out, &outLen, in, inLen) != 1)
        return CKR_ENCRYPTED_DATA_INVALID;
    return CKR_OK;
}

}  // namespace kst
