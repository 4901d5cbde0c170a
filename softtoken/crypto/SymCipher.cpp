#include "softtoken/crypto/SymCipher.h"

#include <mutex>

#include "kavocsp11/module_ext.h"

namespace kst {

namespace {

// Fetched once; fetching per operation costs more than a small cipher run.
EVP_CIPHER *Cipher(const char *name) {
    // The context outlives the cache: it is made before it.
    OSSL_LIB_CTX *ctx = CryptoContext();
    struct Cache {
        std::mutex lock;
        CipherPtr des, des2, des3, sm4;
    };
    static Cache cache;
    std::lock_guard<std::mutex> guard(cache.lock);
    CipherPtr *slot = nullptr;
    std::string n(name);
    if (n == "DES-ECB")
        slot = &cache.des;
    else if (n == "DES-EDE-ECB")
        slot = &cache.des2;
    else if (n == "DES-EDE3-ECB")
        slot = &cache.des3;
    else
        slot = &cache.sm4;
    if (!*slot) slot->reset(EVP_CIPHER_fetch(ctx, name, nullptr));
    return slot->get();
}

}  // namespace

size_t SymKeyLength(CK_KEY_TYPE type) {
    switch (type) {
        case CKK_DES:
            return 8;
        case CKK_DES2:
            return 16;
        case CKK_DES3:
            return 24;
        case CKK_KAVO_SSF:
            return 16;
        default:
            return 0;
    }
}

bool SymMechanism(CK_MECHANISM_TYPE mech, size_t &block) {
    switch (mech) {
        case CKM_DES_ECB:
        case CKM_DES3_ECB:
            block = 8;
            return true;
        case CKM_KAVO_SSF_ECB:
            block = 16;
            return true;
        default:
            return false;
    }
}

bool SymKeyFits(CK_MECHANISM_TYPE mech, CK_KEY_TYPE type) {
    switch (mech) {
        case CKM_DES_ECB:
            return type == CKK_DES;
        case CKM_DES3_ECB:
            return type == CKK_DES2 || type == CKK_DES3;
        case CKM_KAVO_SSF_ECB:
            return type == CKK_KAVO_SSF;
        default:
            return false;
    }
}

CK_RV SymCrypt(CK_MECHANISM_TYPE mech, CK_KEY_TYPE type, const Bytes &key, bool encrypt,
               const unsigned char *in, size_t inLen, unsigned char *out) {
    const char *name = nullptr;
    switch (type) {
        case CKK_DES:
            name = "DES-ECB";
            break;
        case CKK_DES2:
            name = "DES-EDE-ECB";
            break;
        case CKK_DES3:
            name = "DES-EDE3-ECB";
            break;
        case CKK_KAVO_SSF:
            name = "SM4-ECB";
            break;
        default:
            return CKR_KEY_TYPE_INCONSISTENT;
    }
    if (!SymKeyFits(mech, type)) return CKR_KEY_TYPE_INCONSISTENT;
    if (key.size() != SymKeyLength(type)) return CKR_KEY_SIZE_RANGE;
    EVP_CIPHER *cipher = Cipher(name);
    if (!cipher) return CKR_MECHANISM_INVALID;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1)
        return CKR_FUNCTION_FAILED;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Large inputs go through in chunks that fit an int.
    size_t done = 0;
    while (done < inLen) {
        size_t step = std::min<size_t>(inLen - done, 1u << 30);
        int n = 0;
        if (EVP_CipherUpdate(ctx.get(), out + done, &n, in + done, static_cast<int>(step)) != 1 ||
            static_cast<size_t>(n) != step)
            return CKR_FUNCTION_FAILED;
        done += step;
    }
    return CKR_OK;
}

}  // namespace kst
