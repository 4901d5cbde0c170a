#include "keys/PfxContext.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

namespace keys {

namespace {

// Created on first use and kept for the life of the library. Without the
// legacy provider (not installed) it still reads every current file.
class CPfxLibraryContext {
public:
    CPfxLibraryContext() : m_ctx(OSSL_LIB_CTX_new()) {
        if (m_ctx == nullptr) return;
        m_default = OSSL_PROVIDER_load(m_ctx, "default");
        m_legacy = OSSL_PROVIDER_load(m_ctx, "legacy");
        ERR_clear_error();
        if (m_default == nullptr) {
            OSSL_LIB_CTX_free(m_ctx);
            m_ctx = nullptr;
        }
    }
    ~CPfxLibraryContext() {
        if (m_legacy != nullptr) OSSL_PROVIDER_unload(m_legacy);
        if (m_default != nullptr) OSSL_PROVIDER_unload(m_default);
        if (m_ctx != nullptr) OSSL_LIB_CTX_free(m_ctx);
    }
    CPfxLibraryContext(const CPfxLibraryContext &) = delete;
    CPfxLibraryContext &operator=(const CPfxLibraryContext &) = delete;
    OSSL_LIB_CTX *Get() const { return m_ctx; }

private:
    OSSL_LIB_CTX *m_ctx;
    OSSL_PROVIDER *m_default = nullptr;
    OSSL_PROVIDER *m_legacy = nullptr;
};

OSSL_LIB_CTX *PfxLibraryContext() {
    static CPfxLibraryContext context;
    return context.Get();
}

}  // namespace

CPfxContextScope::CPfxContextScope() {
    OSSL_LIB_CTX *ctx = PfxLibraryContext();
    if (ctx == nullptr) return;
    m_previous = OSSL_LIB_CTX_set0_default(ctx);
    m_active = m_previous != nullptr;
}

CPfxContextScope::~CPfxContextScope() {
    if (m_active) OSSL_LIB_CTX_set0_default(m_previous);
}

}  // namespace keys
