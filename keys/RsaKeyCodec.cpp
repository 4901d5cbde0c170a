#include "keys/RsaKeyCodec.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>

namespace keys {

namespace {

void FreeAsn1Types(ASN1_SEQUENCE_ANY *seq) { sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free); }
using Asn1SequencePtr = common::OsslPtr<ASN1_SEQUENCE_ANY, FreeAsn1Types>;

// The PKCS#1 structures are plain SEQUENCEs of INTEGERs: two for a public
// key, nine for a two-prime private key. The decoders would also take a
// SubjectPublicKeyInfo or a PKCS#8 structure, which the callers must not
// pass, and a multi-prime key, whose further primes a key object cannot hold.
bool IsSequenceOfIntegers(const unsigned char *der, size_t len, int count) {
    if (len > LONG_MAX) return false;
    const unsigned char *p = der;
    Asn1SequencePtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(len)));
    if (!seq || sk_ASN1_TYPE_num(seq.get()) != count) return false;
    for (int i = 0; i < count; ++i) {
        if (ASN1_TYPE_get(sk_ASN1_TYPE_value(seq.get(), i)) != V_ASN1_INTEGER) return false;
    }
    return true;
}

common::PkeyPtr DecodeRsa(const unsigned char *der, size_t len, int selection) {
    if (der == nullptr || len == 0) return nullptr;
    int integers = selection == EVP_PKEY_PUBLIC_KEY ? 2 : 9;
    if (!IsSequenceOfIntegers(der, len, integers)) {
        ERR_clear_error();
        return nullptr;
    }
    if (selection == EVP_PKEY_PUBLIC_KEY) {
        // The RSAPublicKey decoder itself, without a decoder context to
        // build (which costs far more than the key).
        const unsigned char *p = der;
        common::PkeyPtr key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(len)));
        if (!key) ERR_clear_error();
        return key;
    }
    EVP_PKEY *key = nullptr;
    common::DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "RSA",
                                                            selection, nullptr, nullptr));
    if (!ctx) return nullptr;
    const unsigned char *p = der;
    size_t left = len;
    if (OSSL_DECODER_from_data(ctx.get(), &p, &left) != 1) {
        EVP_PKEY_free(key);
        ERR_clear_error();
        return nullptr;
    }
    return common::PkeyPtr(key);
}

}  // namespace

common::PkeyPtr DecodeRsaPublicKey(const unsigned char *der, size_t len) {
    return DecodeRsa(der, len, EVP_PKEY_PUBLIC_KEY);
}

common::PkeyPtr DecodeRsaPrivateKey(const unsigned char *der, size_t len) {
    return DecodeRsa(der, len, EVP_PKEY_KEYPAIR);
}

bool IsRsaKey(const EVP_PKEY *key) {
    return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA;
}

bool GetRsaComponent(const EVP_PKEY *key, const char *param, common::SecretBytes &out) {
    BIGNUM *raw = nullptr;
    if (key == nullptr || EVP_PKEY_get_bn_param(key, param, &raw) != 1) {
        ERR_clear_error();
        return false;
    }
    common::BnPtr value(raw);
    out.resize(static_cast<size_t>(BN_num_bytes(value.get())));
    BN_bn2bin(value.get(), out.data());
    return true;
}

bool EncodeRsaPublicKey(const unsigned char *modulus, size_t modulusLen,
                        const unsigned char *exponent, size_t exponentLen,
                        std::vector<unsigned char> &der) {
    if (modulusLen > INT_MAX || exponentLen > INT_MAX) return false;
    common::BnPtr n(BN_bin2bn(modulus, static_cast<int>(modulusLen), nullptr));
    common::BnPtr e(BN_bin2bn(exponent, static_cast<int>(exponentLen), nullptr));
    common::ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!n || !e || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        return false;
    common::ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    common::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        ERR_clear_error();
        return false;
    }
    common::PkeyPtr key(raw);
    int len = i2d_PublicKey(key.get(), nullptr);
    if (len <= 0) {
        ERR_clear_error();
        return false;
    }
    der.assign(static_cast<size_t>(len), 0);
    unsigned char *p = der.data();
    if (i2d_PublicKey(key.get(), &p) != len) {
        der.clear();
        ERR_clear_error();
        return false;
    }
    return true;
}

bool ReadPrivateParts(const EVP_PKEY *key, RsaPrivateParts &parts) {
    if (!IsRsaKey(key)) return false;
    if (!GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_N, parts.n) ||
        !GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_FACTOR1, parts.p) ||
        !GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_FACTOR2, parts.q) ||
        !GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_EXPONENT1, parts.dp) ||
        !GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_EXPONENT2, parts.dq) ||
        !GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, parts.qinv) ||
        !GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_D, parts.d))
        return false;
    common::SecretBytes thirdPrime;
    return !GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_FACTOR3, thirdPrime);
}

bool ReadPublicModulus(const EVP_PKEY *key, common::SecretBytes &n) {
    return IsRsaKey(key) && GetRsaComponent(key, OSSL_PKEY_PARAM_RSA_N, n) && n.size() != 0;
}

}  // namespace keys
