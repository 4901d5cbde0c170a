// Message digests: MD5, SHA-1 and SHA-2, single and multi-part; C_DigestKey
// feeds a secret key's value through the same operation.
#include "softtoken/mech/Digest.h"

#include <map>
#include <mutex>
#include <string>

#include "softtoken/crypto/Ossl.h"
#include "softtoken/mech/Handler.h"

namespace kst {

namespace {

class DigestOp : public Operation {
public:
    explicit DigestOp(EVP_MD_CTX *ctx) : m_ctx(ctx) {}
    CK_RV Absorb(const unsigned char *in, size_t inLen) override {
        return EVP_DigestUpdate(m_ctx.get(), in, inLen) == 1 ? CKR_OK : CKR_FUNCTION_FAILED;
    }
    CK_RV Final(unsigned char *out, CK_ULONG *outLen) override {
        bool proceed = false;
        CK_RV rv = CheckOutput(out, outLen, static_cast<size_t>(EVP_MD_CTX_get_size(m_ctx.get())),
                               proceed);
        if (!proceed) return rv;
        unsigned n = 0;
        if (EVP_DigestFinal_ex(m_ctx.get(), out, &n) != 1) return CKR_FUNCTION_FAILED;
        *outLen = n;
        return CKR_OK;
    }

private:
    MdCtxPtr m_ctx;
};

class DigestFamily : public Handler {
public:
    CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &, CK_FLAGS,
               OperationPtr &out) const override {
        EVP_MD *md = FetchDigest(DigestName(m.mechanism));
        if (!md) return CKR_MECHANISM_INVALID;
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        if (!ctx) return CKR_HOST_MEMORY;
        out = std::make_unique<DigestOp>(ctx);
        if (EVP_DigestInit_ex2(ctx, md, nullptr) != 1) return CKR_FUNCTION_FAILED;
        return CKR_OK;
    }
};

}  // namespace

const char *DigestName(CK_MECHANISM_TYPE hash) {
    switch (hash) {
        case CKM_MD5:
            return "MD5";
        case CKM_SHA_1:
            return "SHA1";
        case CKM_SHA224:
            return "SHA224";
        case CKM_SHA256:
            return "SHA256";
        case CKM_SHA384:
            return "SHA384";
        case CKM_SHA512:
            return "SHA512";
        default:
            return nullptr;
    }
}

const char *MgfDigestName(CK_ULONG mgf) {
    switch (mgf) {
        case CKG_MGF1_SHA1:
            return "SHA1";
        case CKG_MGF1_SHA224:
            return "SHA224";
        case CKG_MGF1_SHA256:
            return "SHA256";
        case CKG_MGF1_SHA384:
            return "SHA384";
        case CKG_MGF1_SHA512:
            return "SHA512";
        default:
            return nullptr;
    }
}

size_t DigestLength(CK_MECHANISM_TYPE hash) {
    EVP_MD *md = FetchDigest(DigestName(hash));
    return md ? static_cast<size_t>(EVP_MD_get_size(md)) : 0;
}

EVP_MD *FetchDigest(const char *name) {
    if (!name) return nullptr;
    // The context outlives the cache: it is made before it.
    OSSL_LIB_CTX *ctx = CryptoContext();
    struct Cache {
        std::mutex lock;
        std::map<std::string, MdPtr> mds;
    };
    static Cache cache;
    std::lock_guard<std::mutex> guard(cache.lock);
    auto &slot = cache.mds[name];
    if (!slot) slot.reset(EVP_MD_fetch(ctx, name, nullptr));
    return slot.get();
}

const Handler &DigestHandler() {
    static const DigestFamily h;
    return h;
}

}  // namespace kst
