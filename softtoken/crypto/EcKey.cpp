#include "softtoken/crypto/EcKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstring>

namespace kst {

namespace {

struct Curve {
    const char *name;  // OpenSSL's group name
    Bytes oid;         // CKA_EC_PARAMS: the DER of the curve's OID
    size_t field;
};

const Curve kCurves[] = {
    {"prime256v1", {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, 32},
    {"secp384r1", {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}, 48},
};

const Curve *CurveOf(const Bytes &params) {
    for (const Curve &c : kCurves)
        if (c.oid == params) return &c;
    return nullptr;
}

// The uncompressed point inside a CKA_EC_POINT value: a DER OCTET STRING
// (short or one-byte long form), or the bare point.
bool PointOf(const Bytes &v, size_t field, Bytes &point) {
    size_t want = 2 * field + 1;
    if (v.size() == want && v[0] == 0x04) {
        point = v;
        return true;
    }
    size_t head = want < 0x80 ? 2 : 3;
    if (v.size() != head + want || v[0] != 0x04) return false;
    if (head == 2 ? v[1] != want : (v[1] != 0x81 || v[2] != want)) return false;
    point.assign(v.begin() + static_cast<std::ptrdiff_t>(head), v.end());
    return point[0] == 0x04;
}

Bytes DerOctets(const Bytes &point) {
    Bytes out;
    out.push_back(0x04);
    if (point.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(point.size()));
    out.insert(out.end(), point.begin(), point.end());
    return out;
}

}  // namespace

CK_RV EcKey::FromAttrs(const AttrMap &attrs, bool isPrivate, std::shared_ptr<EcKey> &out) {
    auto params = attrs.find(CKA_EC_PARAMS);
    if (params == attrs.end()) return CKR_TEMPLATE_INCOMPLETE;
    const Curve *curve = CurveOf(params->second);
    if (!curve) return CKR_ATTRIBUTE_VALUE_INVALID;
    auto value = attrs.find(isPrivate ? CKA_VALUE : CKA_EC_POINT);
    if (value == attrs.end()) return CKR_TEMPLATE_INCOMPLETE;
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld) return CKR_HOST_MEMORY;
    OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve->name, 0);
    BnPtr priv;
    Bytes point;
    if (isPrivate) {
        const Bytes &d = value->second;
        if (d.empty() || d.size() > curve->field) return CKR_ATTRIBUTE_VALUE_INVALID;
        priv.reset(BN_bin2bn(d.data(), static_cast<int>(d.size()), nullptr));
        if (!priv || BN_is_zero(priv.get())) return CKR_ATTRIBUTE_VALUE_INVALID;
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
    } else {
        if (!PointOf(value->second, curve->field, point)) return CKR_ATTRIBUTE_VALUE_INVALID;
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                         point.size());
    }
    ParamPtr p(OSSL_PARAM_BLD_to_param(bld.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(CryptoContext(), "EC", nullptr));
    EVP_PKEY *key = nullptr;
    if (!p || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          p.get()) != 1)
        return CKR_ATTRIBUTE_VALUE_INVALID;
    auto k = std::make_shared<EcKey>();
    k->m_key.reset(key);
    k->m_field = curve->field;
    k->m_private = isPrivate;
    // A public point off the curve is refused here, not at first use.
    if (!isPrivate) {
        PkeyCtxPtr check = k->NewCtx();
        if (!check || EVP_PKEY_public_check(check.get()) != 1) return CKR_ATTRIBUTE_VALUE_INVALID;
    }
    out = std::move(k);
    return CKR_OK;
}

CK_RV EcKey::Generate(const Bytes &ecParams, AttrMap &pub, AttrMap &priv) {
    const Curve *curve = CurveOf(ecParams);
    if (!curve) return CKR_DOMAIN_PARAMS_INVALID;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(CryptoContext(), "EC", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_group_name(ctx.get(), curve->name) != 1 ||
        EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return CKR_FUNCTION_FAILED;
    PkeyPtr key(raw);
    Bytes point(2 * curve->field + 1);
    size_t n = 0;
    BIGNUM *d = nullptr;
    if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size(), &n) != 1 ||
        n != point.size() || EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
        return CKR_FUNCTION_FAILED;
    BnPtr dOwn(d);
    Bytes value(curve->field);
    if (BN_bn2binpad(d, value.data(), static_cast<int>(value.size())) < 0)
        return CKR_FUNCTION_FAILED;
    pub[CKA_EC_PARAMS] = ecParams;
    pub[CKA_EC_POINT] = DerOctets(point);
    priv[CKA_EC_PARAMS] = ecParams;
    priv[CKA_VALUE] = std::move(value);
    return CKR_OK;
}

PkeyCtxPtr EcKey::NewCtx() const {
    return PkeyCtxPtr(EVP_PKEY_CTX_new_from_pkey(CryptoContext(), m_key.get(), nullptr));
}

}  // namespace kst
