#include "softtoken/mech/BlockCipher.h"

#include <cstring>
#include <map>
#include <mutex>

namespace kst {

namespace {

class BlockCipherOp : public Operation {
public:
    BlockCipherOp(CipherCtxPtr ctx, size_t block, bool encrypt, bool pad)
        : m_ctx(std::move(ctx)), m_block(block), m_encrypt(encrypt), m_pad(pad) {}

    CK_RV Once(const unsigned char *in, size_t inLen, unsigned char *out,
               CK_ULONG *outLen) override;
    CK_RV Update(const unsigned char *in, size_t inLen, unsigned char *out,
                 CK_ULONG *outLen) override;
    CK_RV Final(unsigned char *out, CK_ULONG *outLen) override;

private:
    CK_RV LenError() const { return m_encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE; }
    // Bytes the cipher keeps back after taking `total` bytes: the partial
    // block, and when decrypting with padding the last whole block, which
    // only the final step may strip.
    size_t Held(size_t total) const {
        size_t rest = total % m_block;
        if (m_pad && !m_encrypt && rest == 0 && total > 0) return m_block;
        return rest;
    }
    static CK_RV Run(EVP_CIPHER_CTX *ctx, const unsigned char *in, size_t inLen, unsigned char *out,
                     size_t &outLen);
    static CK_RV Finish(EVP_CIPHER_CTX *ctx, unsigned char *out, size_t &outLen);
    // A copy of the state, to learn an output length without using it up.
    CipherCtxPtr Copy() const;

    CipherCtxPtr m_ctx;
    size_t m_block;
    bool m_encrypt, m_pad;
    size_t m_pending = 0;  // bytes held inside m_ctx
};

CK_RV BlockCipherOp::Run(EVP_CIPHER_CTX *ctx, const unsigned char *in, size_t inLen,
                         unsigned char *out, size_t &outLen) {
    outLen = 0;
    // Large inputs go through in chunks that fit an int.
    size_t done = 0;
    while (done < inLen) {
        size_t step = std::min<size_t>(inLen - done, 1u << 30);
        int n = 0;
        if (EVP_CipherUpdate(ctx, out + outLen, &n, in + done, static_cast<int>(step)) != 1)
            return CKR_FUNCTION_FAILED;
        outLen += static_cast<size_t>(n);
        done += step;
    }
    return CKR_OK;
}

CK_RV BlockCipherOp::Finish(EVP_CIPHER_CTX *ctx, unsigned char *out, size_t &outLen) {
    int n = 0;
    outLen = 0;
    if (EVP_CipherFinal_ex(ctx, out, &n) != 1) return CKR_ENCRYPTED_DATA_INVALID;
    outLen = static_cast<size_t>(n);
    return CKR_OK;
}

CipherCtxPtr BlockCipherOp::Copy() const {
    CipherCtxPtr copy(EVP_CIPHER_CTX_new());
    if (copy && EVP_CIPHER_CTX_copy(copy.get(), m_ctx.get()) != 1) copy.reset();
    return copy;
}

CK_RV BlockCipherOp::Update(const unsigned char *in, size_t inLen, unsigned char *out,
                            CK_ULONG *outLen) {
    size_t total = m_pending + inLen;
    bool proceed = false;
    CK_RV rv = CheckOutput(out, outLen, total - Held(total), proceed);
    if (!proceed) return rv;
    size_t n = 0;
    rv = Run(m_ctx.get(), in, inLen, out, n);
    if (rv != CKR_OK) return rv;
    m_pending = Held(total);
    *outLen = static_cast<CK_ULONG>(n);
    return CKR_OK;
}

CK_RV BlockCipherOp::Final(unsigned char *out, CK_ULONG *outLen) {
    if (!outLen) return CKR_ARGUMENTS_BAD;
    if (!m_pad) {
        if (m_pending) return LenError();
        *outLen = 0;
        return CKR_OK;
    }
    if (!m_encrypt && m_pending != m_block) return CKR_ENCRYPTED_DATA_LEN_RANGE;
    // Padding adds one block at most, and stripping leaves less than one.
    unsigned char last[EVP_MAX_BLOCK_LENGTH];
    if (!out) {
        *outLen = static_cast<CK_ULONG>(m_encrypt ? m_block : m_block - 1);
        return CKR_OK;
    }
    size_t n = 0;
    if (m_encrypt) {
        if (*outLen < m_block) {
            *outLen = static_cast<CK_ULONG>(m_block);
            return CKR_BUFFER_TOO_SMALL;
        }
        CK_RV rv = Finish(m_ctx.get(), out, n);
        *outLen = static_cast<CK_ULONG>(n);
        return rv;
    }
    // Decrypting, the length is known only once the padding is read: a
    // short buffer is tried on a copy so that the operation can go on.
    CipherCtxPtr trial = *outLen < m_block ? Copy() : nullptr;
    if (*outLen < m_block && !trial) return CKR_HOST_MEMORY;
    CK_RV rv = Finish(trial ? trial.get() : m_ctx.get(), last, n);
    if (rv == CKR_OK && n > *outLen) {
        rv = CKR_BUFFER_TOO_SMALL;
    } else if (rv == CKR_OK && n) {
        std::memcpy(out, last, n);
    }
    *outLen = static_cast<CK_ULONG>(n);
    Wipe(last, sizeof last);
    return rv;
}

CK_RV BlockCipherOp::Once(const unsigned char *in, size_t inLen, unsigned char *out,
                          CK_ULONG *outLen) {
    if (!outLen) return CKR_ARGUMENTS_BAD;
    bool decryptPad = m_pad && !m_encrypt;
    // Padded encryption takes any length; the others whole blocks.
    bool anyLength = m_pad && m_encrypt;
    if ((!anyLength && inLen % m_block) || (decryptPad && inLen == 0)) return LenError();
    size_t bound = m_pad && m_encrypt ? inLen + m_block - inLen % m_block : inLen;
    if (!out) {
        *outLen = static_cast<CK_ULONG>(bound);
        return CKR_OK;
    }
    if (*outLen < bound && !decryptPad) {
        *outLen = static_cast<CK_ULONG>(bound);
        return CKR_BUFFER_TOO_SMALL;
    }
    // A short buffer for padded decryption: work on a copy into our own
    // buffer and see whether the plain text fits.
    CipherCtxPtr trial;
    Bytes own;
    unsigned char *dst = out;
    if (*outLen < bound) {
        trial = Copy();
        if (!trial) return CKR_HOST_MEMORY;
        own.resize(bound);
        dst = own.data();
    }
    EVP_CIPHER_CTX *ctx = trial ? trial.get() : m_ctx.get();
    size_t n = 0, tail = 0;
    unsigned char last[EVP_MAX_BLOCK_LENGTH];
    CK_RV rv = Run(ctx, in, inLen, dst, n);
    if (rv == CKR_OK) rv = Finish(ctx, last, tail);
    if (rv == CKR_OK) {
        if (tail) std::memcpy(dst + n, last, tail);
        n += tail;
        if (dst != out && n > *outLen) {
            rv = CKR_BUFFER_TOO_SMALL;
        } else if (dst != out && n) {
            std::memcpy(out, dst, n);
        }
        *outLen = static_cast<CK_ULONG>(n);
    }
    Wipe(last, sizeof last);
    Wipe(own);
    return rv;
}

}  // namespace

EVP_CIPHER *FetchCipher(const std::string &name) {
    // The context outlives the cache: it is made before it.
    OSSL_LIB_CTX *ctx = CryptoContext();
    struct Cache {
        std::mutex lock;
        std::map<std::string, CipherPtr> ciphers;
    };
    static Cache cache;
    std::lock_guard<std::mutex> guard(cache.lock);
    CipherPtr &slot = cache.ciphers[name];
    if (!slot) slot.reset(EVP_CIPHER_fetch(ctx, name.c_str(), nullptr));
    return slot.get();
}

CK_RV CheckModeParams(CipherMode mode, const CK_MECHANISM &m, size_t block) {
    switch (mode) {
        case CipherMode::kEcb:
            return m.pParameter || m.ulParameterLen ? CKR_MECHANISM_PARAM_INVALID : CKR_OK;
        case CipherMode::kCbc:
        case CipherMode::kCbcPad:
            return m.pParameter && m.ulParameterLen == block ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
        case CipherMode::kCtr: {
            if (!m.pParameter || m.ulParameterLen != sizeof(CK_AES_CTR_PARAMS))
                return CKR_MECHANISM_PARAM_INVALID;
            const auto *p = static_cast<const CK_AES_CTR_PARAMS *>(m.pParameter);
            // OpenSSL counts with the whole block; a narrower counter only
            // differs once it wraps, which the caller then must not reach.
            return p->ulCounterBits == 0 || p->ulCounterBits > 128 ? CKR_MECHANISM_PARAM_INVALID
                                                                   : CKR_OK;
        }
    }
    return CKR_MECHANISM_PARAM_INVALID;
}

CK_RV StartBlockCipher(const std::string &name, CipherMode mode, const CK_MECHANISM &m,
                       const Bytes &key, bool encrypt, OperationPtr &out) {
    EVP_CIPHER *cipher = FetchCipher(name);
    if (!cipher) return CKR_MECHANISM_INVALID;
    if (static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)) != key.size())
        return CKR_KEY_SIZE_RANGE;
    const unsigned char *iv = nullptr;
    if (mode == CipherMode::kCbc || mode == CipherMode::kCbcPad)
        iv = static_cast<const unsigned char *>(m.pParameter);
    else if (mode == CipherMode::kCtr)
        iv = static_cast<const CK_AES_CTR_PARAMS *>(m.pParameter)->cb;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return CKR_HOST_MEMORY;
    if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv, encrypt ? 1 : 0, nullptr) != 1)
        return CKR_FUNCTION_FAILED;
    bool pad = mode == CipherMode::kCbcPad;
    EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
    size_t block = static_cast<size_t>(EVP_CIPHER_get_block_size(cipher));
    out = std::make_unique<BlockCipherOp>(std::move(ctx), block ? block : 1, encrypt, pad);
    return CKR_OK;
}

}  // namespace kst
