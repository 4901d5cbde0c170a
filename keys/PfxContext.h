// The OpenSSL context a PKCS#12 file is read in. Files made by older tools
// protect their certificates with 40-bit RC2 (and some keys with other
// legacy ciphers), which OpenSSL 3 keeps in its legacy provider. Loading
// that provider into the application's own default context would change
// what every other OpenSSL user in the process gets, so the library keeps a
// context of its own with the default and the legacy provider, and makes it
// the calling thread's default only while it reads a file.
#pragma once

#include <openssl/types.h>

namespace keys {

class CPfxContextScope {
public:
    CPfxContextScope();
    ~CPfxContextScope();
    CPfxContextScope(const CPfxContextScope &) = delete;
    CPfxContextScope &operator=(const CPfxContextScope &) = delete;

private:
    OSSL_LIB_CTX *m_previous = nullptr;
    bool m_active = false;
};

}  // namespace keys
