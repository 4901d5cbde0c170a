#include "bridge/PrivateKeyUnwrap.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "common/OsslPtr.h"
#include "common/Secret.h"

namespace bridge {

namespace {

// Not in every PKCS#11 header: the v3.0 name of RFC 5649 wrapping.
const CK_MECHANISM_TYPE kAesKeyWrapKwp = 0x0000210BUL;

// Key material is held in the common secret buffer, wiped when it goes.
using common::SecretBytes;

// The RSA components, in OpenSSL's names, and whether they are key material.
struct Component {
    CK_ATTRIBUTE_TYPE type;
    const char *param;
};
const Component kComponents[] = {
    {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N},
    {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E},
    {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D},
    {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
    {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},
    {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
    {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2},
    {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
};

bool IsComponent(CK_ATTRIBUTE_TYPE type) {
    for (const Component &c : kComponents)
        if (c.type == type) return true;
    return false;
}

const CK_ATTRIBUTE *Find(const CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    for (CK_ULONG i = 0; i < count; ++i)
        if (tmpl[i].type == type && tmpl[i].pValue != nullptr) return &tmpl[i];
    return nullptr;
}

bool IsRsaPrivateKey(const CK_ATTRIBUTE *tmpl, CK_ULONG count) {
    const CK_ATTRIBUTE *cls = Find(tmpl, count, CKA_CLASS);
    const CK_ATTRIBUTE *type = Find(tmpl, count, CKA_KEY_TYPE);
    CK_OBJECT_CLASS c = 0;
    CK_KEY_TYPE k = 0;
    if (cls == nullptr || cls->ulValueLen != sizeof c || type == nullptr ||
        type->ulValueLen != sizeof k)
        return false;
    std::memcpy(&c, cls->pValue, sizeof c);
    std::memcpy(&k, type->pValue, sizeof k);
    return c == CKO_PRIVATE_KEY && k == CKK_RSA;
}

// PKCS#8 PrivateKeyInfo of the template's RSA key; false when a component
// is missing or OpenSSL refuses the key.
bool PrivateKeyInfo(const CK_ATTRIBUTE *tmpl, CK_ULONG count, SecretBytes &der) {
    common::ParamBldPtr bld(OSSL_PARAM_BLD_new());
    if (!bld) return false;
    std::vector<common::BnPtr> numbers;
    for (const Component &c : kComponents) {
        const CK_ATTRIBUTE *a = Find(tmpl, count, c.type);
        if (a == nullptr || a->ulValueLen == 0) return false;
        numbers.emplace_back(BN_bin2bn(static_cast<const unsigned char *>(a->pValue),
                                       static_cast<int>(a->ulValueLen), nullptr));
        if (!numbers.back() ||
            OSSL_PARAM_BLD_push_BN(bld.get(), c.param, numbers.back().get()) != 1)
            return false;
    }
    common::ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    common::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *made = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return false;
    common::PkeyPtr key(made);
    common::OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key.get()));
    if (!info) return false;
    int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (n <= 0) return false;
    der.resize(static_cast<size_t>(n));
    unsigned char *p = der.data();
    return i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p) == n;
}

struct Choice {
    CK_MECHANISM_TYPE mechanism = 0;
    size_t keyBytes = 0;
};

// The first mechanism of the list that the module unwraps with, and the
// largest AES key it takes for it (sizes in bytes, or bits from a module
// that counts them so).
bool ChooseMechanism(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot, Choice &choice) {
    // KWP and CBC-PAD mean one thing everywhere; AES_KEY_WRAP_PAD is RFC
    // 5649 to SoftHSM2 but PKCS#7-padded RFC 3394 to NSS, so it comes last.
    const CK_MECHANISM_TYPE candidates[] = {kAesKeyWrapKwp, CKM_AES_CBC_PAD, CKM_AES_KEY_WRAP_PAD};
    for (CK_MECHANISM_TYPE m : candidates) {
        CK_MECHANISM_INFO info{};
        if (f->C_GetMechanismInfo(slot, m, &info) != CKR_OK || !(info.flags & CKF_UNWRAP)) continue;
        const CK_ULONG sizes[] = {32, 16};
        for (CK_ULONG bytes : sizes) {
            const bool fits = (info.ulMinKeySize <= bytes && bytes <= info.ulMaxKeySize) ||
                              (info.ulMinKeySize <= bytes * 8 && bytes * 8 <= info.ulMaxKeySize);
            if (fits) {
                choice.mechanism = m;
                choice.keyBytes = bytes;
                return true;
            }
        }
    }
    return false;
}

// Wraps `plain` under `key` as the module will unwrap it; `iv` receives
// the IV that CKM_AES_CBC_PAD takes as its parameter.
bool Wrap(CK_MECHANISM_TYPE mechanism, SecretBytes &key, const SecretBytes &plain,
          std::vector<unsigned char> &iv, std::vector<unsigned char> &out) {
    const bool cbc = mechanism == CKM_AES_CBC_PAD;
    const size_t bits = key.size() * 8;
    const EVP_CIPHER *cipher =
        cbc ? (bits == 256 ? EVP_aes_256_cbc() : EVP_aes_128_cbc())
            : (bits == 256 ? EVP_aes_256_wrap_pad() : EVP_aes_128_wrap_pad());
    common::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    iv.clear();
    if (cbc) {
        iv.assign(16, 0);
        if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) return false;
    } else {
        EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    }
    if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), cbc ? iv.data() : nullptr) != 1)
        return false;
    out.assign(plain.size() + 32, 0);
    int n = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
        return false;
    out.resize(static_cast<size_t>(n + tail));
    return true;
}

// The wrapping key on the module, a session object destroyed with the scope.
class CWrappingKey {
public:
    CWrappingKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, SecretBytes &value)
        : m_f(f), m_session(session) {
        CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
        CK_KEY_TYPE type = CKK_AES;
        CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof cls},
            {CKA_KEY_TYPE, &type, sizeof type},
            {CKA_TOKEN, &no, sizeof no},
            {CKA_UNWRAP, &yes, sizeof yes},
            {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())},
        };
        m_rv = f->C_CreateObject(session, tmpl, static_cast<CK_ULONG>(std::size(tmpl)), &m_key);
    }
    ~CWrappingKey() {
        if (m_rv == CKR_OK) m_f->C_DestroyObject(m_session, m_key);
    }
    CWrappingKey(const CWrappingKey &) = delete;
    CWrappingKey &operator=(const CWrappingKey &) = delete;
    CK_RV Status() const { return m_rv; }
    CK_OBJECT_HANDLE Handle() const { return m_key; }

private:
    CK_FUNCTION_LIST_PTR m_f;
    CK_SESSION_HANDLE m_session;
    CK_OBJECT_HANDLE m_key = CK_INVALID_HANDLE;
    CK_RV m_rv;
};

}  // namespace

CK_RV CreateObjectOrUnwrap(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl,
                           CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    CK_RV rv = f->C_CreateObject(session, tmpl, count, object);
    if (!RefusesPrivateKeyObject(rv)) return rv;
    return UnwrapPrivateKey(f, session, tmpl, count, object, rv);
}

bool RefusesPrivateKeyObject(CK_RV rv) {
    return rv == CKR_ATTRIBUTE_VALUE_INVALID || rv == CKR_ATTRIBUTE_TYPE_INVALID ||
           rv == CKR_ATTRIBUTE_READ_ONLY || rv == CKR_TEMPLATE_INCONSISTENT ||
           rv == CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV UnwrapPrivateKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, const CK_ATTRIBUTE *tmpl,
                       CK_ULONG count, CK_OBJECT_HANDLE_PTR object, CK_RV refused) {
    if (tmpl == nullptr || object == nullptr || !IsRsaPrivateKey(tmpl, count)) return refused;
    CK_SESSION_INFO info{};
    if (f->C_GetSessionInfo(session, &info) != CKR_OK) return refused;
    Choice choice;
    if (!ChooseMechanism(f, info.slotID, choice)) return refused;
    SecretBytes der;
    if (!PrivateKeyInfo(tmpl, count, der)) return refused;
    SecretBytes key(choice.keyBytes);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return CKR_FUNCTION_FAILED;
    std::vector<unsigned char> iv, wrapped;
    if (!Wrap(choice.mechanism, key, der, iv, wrapped)) return CKR_FUNCTION_FAILED;
    der.clear();
    CWrappingKey wrapping(f, session, key);
    key.clear();
    if (wrapping.Status() != CKR_OK) return refused;

    std::vector<CK_ATTRIBUTE> asked;
    asked.reserve(count + 1);
    for (CK_ULONG i = 0; i < count; ++i)
        if (!IsComponent(tmpl[i].type)) asked.push_back(tmpl[i]);
    CK_BBOOL yes = CK_TRUE;
    if (Find(tmpl, count, CKA_SENSITIVE) == nullptr)
        asked.push_back({CKA_SENSITIVE, &yes, sizeof yes});
    CK_MECHANISM mechanism = {choice.mechanism, iv.empty() ? nullptr : iv.data(),
                              static_cast<CK_ULONG>(iv.size())};
    // A module that cannot unwrap such a key either (one that unwraps only
    // secret keys) leaves its first refusal as the answer: the caller is
    // told what the module refused, not how the way around it failed.
    CK_RV rv = f->C_UnwrapKey(session, &mechanism, wrapping.Handle(), wrapped.data(),
                              static_cast<CK_ULONG>(wrapped.size()), asked.data(),
                              static_cast<CK_ULONG>(asked.size()), object);
    return rv == CKR_OK ? CKR_OK : refused;
}

}  // namespace bridge
