#include "softtoken/crypto/Ossl.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

namespace kst {

namespace {

class CryptoSetup {
public:
    CryptoSetup() {
        m_ctx = OSSL_LIB_CTX_new();
        if (!m_ctx) return;
        m_default = OSSL_PROVIDER_load(m_ctx, "default");
        // Single DES lives only in the legacy provider; without it DES keys
        // simply do not work, everything else does.
        m_legacy = OSSL_PROVIDER_load(m_ctx, "legacy");
        if (!m_default) {
            OSSL_LIB_CTX_free(m_ctx);
            m_ctx = nullptr;
        }
    }
    ~CryptoSetup() {
        if (m_legacy) OSSL_PROVIDER_unload(m_legacy);
        if (m_default) OSSL_PROVIDER_unload(m_default);
        if (m_ctx) OSSL_LIB_CTX_free(m_ctx);
    }
    OSSL_LIB_CTX *Ctx() const { return m_ctx; }

private:
    OSSL_LIB_CTX *m_ctx = nullptr;
    OSSL_PROVIDER *m_default = nullptr;
    OSSL_PROVIDER *m_legacy = nullptr;
};

}  // namespace

OSSL_LIB_CTX *CryptoContext() {
    static CryptoSetup setup;
    return setup.Ctx();
}

bool RandomBytes(unsigned char *out, size_t n) {
    if (n == 0) return true;
    OSSL_LIB_CTX *ctx = CryptoContext();
    return ctx && RAND_bytes_ex(ctx, out, n, 0) == 1;
}

Bytes RandomBytes(size_t n) {
    Bytes b(n);
    if (!RandomBytes(b.data(), n)) b.clear();
    return b;
}

}  // namespace kst
