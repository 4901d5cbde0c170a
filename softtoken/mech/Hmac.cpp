// HMAC with SHA-1 and SHA-2 on generic secret keys (sign and verify,
// single and multi-part), and generic secret key generation.
#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include <mutex>

#include "softtoken/core/Attributes.h"
#include "softtoken/core/Mechanisms.h"
#include "softtoken/crypto/Ossl.h"
#include "softtoken/mech/Digest.h"
#include "softtoken/mech/Handler.h"

namespace kst {

namespace {

EVP_MAC *FetchHmac() {
    // The context outlives the cache: it is made before it.
    OSSL_LIB_CTX *ctx = CryptoContext();
    static std::mutex lock;
    static MacPtr mac;
    std::lock_guard<std::mutex> guard(lock);
    if (!mac) mac.reset(EVP_MAC_fetch(ctx, "HMAC", nullptr));
    return mac.get();
}

class HmacOp : public Operation {
public:
    explicit HmacOp(MacCtxPtr ctx) : m_ctx(std::move(ctx)) {}
    CK_RV Absorb(const unsigned char *in, size_t inLen) override {
        return EVP_MAC_update(m_ctx.get(), in, inLen) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
    }
    CK_RV Final(unsigned char *out, CK_ULONG *outLen) override {
        bool proceed = false;
        CK_RV rv = CheckOutput(out, outLen, EVP_MAC_CTX_get_mac_size(m_ctx.get()), proceed);
        if (!proceed) return rv;
        size_t n = 0;
        if (EVP_MAC_final(m_ctx.get(), out, &n, *outLen) != 1) return CKR_FUNCTION_FAILED;
        *outLen = static_cast<CK_ULONG>(n);
        return CKR_OK;
    }
    CK_RV VerifyFinal(const unsigned char *sig, size_t sigLen) override {
        unsigned char mac[EVP_MAX_MD_SIZE];
        size_t n = 0;
        if (sigLen != EVP_MAC_CTX_get_mac_size(m_ctx.get())) return CKR_SIGNATURE_LEN_RANGE;
        if (EVP_MAC_final(m_ctx.get(), mac, &n, sizeof mac) != 1) return CKR_FUNCTION_FAILED;
        bool same = n == sigLen && CRYPTO_memcmp(mac, sig, n) == 0;
        Wipe(mac, sizeof mac);
        return same ? CKR_OK : CKR_SIGNATURE_INVALID;
    }

private:
    MacCtxPtr m_ctx;
};

class HmacFamily : public Handler {
public:
    CK_RV CheckKey(const CK_MECHANISM &, const Object &key, CK_FLAGS) const override {
        return CheckSecretKey(key, {CKK_GENERIC_SECRET});
    }
    CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &key, CK_FLAGS,
               OperationPtr &out) const override {
        const char *md = DigestName(MechanismHash(m.mechanism));
        EVP_MAC *mac = FetchHmac();
        if (!md || !mac) return CKR_MECHANISM_INVALID;
        MacCtxPtr ctx(EVP_MAC_CTX_new(mac));
        if (!ctx) return CKR_HOST_MEMORY;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char *>(md), 0),
            OSSL_PARAM_construct_end()};
        const Bytes &value = KeyValue(*key);
        if (EVP_MAC_init(ctx.get(), value.data(), value.size(), params) != 1)
            return CKR_FUNCTION_FAILED;
        out = std::make_unique<HmacOp>(std::move(ctx));
        return CKR_OK;
    }
    CK_RV GenerateSecret(const CK_MECHANISM &, const AttrMap &tmpl, CK_KEY_TYPE &type,
                         Bytes &value) const override {
        CK_ULONG len = 0;
        if (!GetUlong(tmpl, CKA_VALUE_LEN, len)) return CKR_TEMPLATE_INCOMPLETE;
        if (len == 0 || len > 512) return CKR_ATTRIBUTE_VALUE_INVALID;
        type = CKK_GENERIC_SECRET;
        value = RandomBytes(len);
        return value.empty() ? CKR_FUNCTION_FAILED : CKR_OK;
    }
};

}  // namespace

const Handler &HmacHandler() {
    static const HmacFamily h;
    return h;
}

}  // namespace kst
