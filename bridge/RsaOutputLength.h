// A module that answers C_Encrypt under an RSA mechanism with more output
// bytes than the key's modulus has: tpm2-pkcs11 1.9 reports the whole
// buffer it was given as the ciphertext's length (and 0 to a length query
// with no buffer), so the library would hand its caller a ciphertext
// padded with zero bytes that no RSA decryption takes. RSA output is
// exactly the modulus long, so the bridge cuts a longer answer to it, and
// answers a length query that comes back shorter with it. A module that
// answers the true length is left as it is.
//
// The modulus length is read (C_GetAttributeValue of CKA_MODULUS, length
// only) after a C_EncryptInit with CKM_RSA_PKCS, CKM_RSA_X_509 or
// CKM_RSA_PKCS_OAEP succeeded, and kept for that session's operation, until
// the module has answered one RSA encryption with the true length: from
// then on its calls are passed on with nothing read.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <map>
#include <mutex>

namespace bridge {

class CRsaOutputLength {
public:
    CRsaOutputLength() = default;
    CK_RV EncryptInit(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                      CK_OBJECT_HANDLE key);
    CK_RV Encrypt(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_BYTE_PTR data,
                  CK_ULONG dataLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen);
    void SessionClosed(CK_SESSION_HANDLE session);
    void AllSessionsClosed();

    CRsaOutputLength(const CRsaOutputLength &) = delete;
    CRsaOutputLength &operator=(const CRsaOutputLength &) = delete;

    // Whether the module has shown that it answers the true length.
    bool Honest() const { return m_state.load(std::memory_order_acquire) == kHonest; }

private:
    enum { kUnknown, kHonest, kOverstates };
    std::atomic<int> m_state{kUnknown};
    std::mutex m_lock;
    std::map<CK_SESSION_HANDLE, CK_ULONG> m_modulus;
};

CRsaOutputLength &RsaOutputLength();

}  // namespace bridge
