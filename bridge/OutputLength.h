// Ciphertexts whose length PKCS#11 fixes, where a module answers another:
//   - RSA (CKM_RSA_PKCS, CKM_RSA_X_509, CKM_RSA_PKCS_OAEP): exactly the
//     modulus long. tpm2-pkcs11 1.9 reports the whole buffer it was given
//     as the ciphertext's length (and 0 to a length query with no buffer),
//     so the library would hand its caller a ciphertext padded with zero
//     bytes that no RSA decryption takes. The modulus length is read
//     (CKA_MODULUS, length only) after C_EncryptInit.
//   - ECB without padding (DES, triple DES, AES, the maker's cipher) of
//     whole blocks: exactly the input long. NSS's soft token answers a
//     length query with the input and two blocks more, and the library,
//     which gives a buffer of the input's length, then refuses the call.
// A longer answer is cut to the exact length, and a length query answered
// shorter (or longer, for ECB) is answered with it. A module that answers
// one such encryption of a kind with the exact length is not checked for
// that kind again: its calls are then passed on with nothing read.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <map>
#include <mutex>

namespace bridge {

class COutputLength {
public:
    COutputLength() = default;
    CK_RV EncryptInit(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                      CK_OBJECT_HANDLE key);
    CK_RV Encrypt(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_BYTE_PTR data,
                  CK_ULONG dataLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen);
    void SessionClosed(CK_SESSION_HANDLE session);
    void AllSessionsClosed();

    enum Kind { kRsa, kEcb, kKinds };
    // Whether the module has shown that it answers the exact length.
    bool Exact(Kind kind) const { return m_state[kind].load(std::memory_order_acquire) == kExact; }

    COutputLength(const COutputLength &) = delete;
    COutputLength &operator=(const COutputLength &) = delete;

private:
    enum { kUnknown, kExact, kOther };
    struct Operation {
        Kind kind;
        CK_ULONG size;  // RSA: the modulus length; ECB: the block size
    };
    void Learn(Kind kind, bool exact);

    std::atomic<int> m_state[kKinds] = {{kUnknown}, {kUnknown}};
    std::mutex m_lock;
    std::map<CK_SESSION_HANDLE, Operation> m_operations;
};

COutputLength &OutputLength();

}  // namespace bridge
