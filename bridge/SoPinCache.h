// The security officer PINs the bridge has seen accepted, per slot.
//
// Auxiliary entry 0 re-initialises a token with C_InitToken, which needs the
// token's SO PIN. The library's own SO PIN cache lives in the library, out
// of the bridge's reach; but every SO PIN the library uses goes through the
// bridge. So the bridge keeps, for each slot, the last SO PIN that the
// target accepted in this process: a C_Login as CKU_SO that answered CKR_OK,
// a C_SetPIN that answered CKR_OK in a session where the SO is logged in
// (the new PIN), or a C_InitToken that answered CKR_OK. A PIN that was never
// accepted is never kept. The PINs live in process memory only, are wiped
// when replaced, at C_Finalize and when the bridge is unloaded, and are
// used for nothing but entry 0.
#pragma once

#include <p11-kit/pkcs11.h>

#include <map>
#include <mutex>
#include <vector>

namespace bridge {

// A byte buffer wiped when it is replaced or destroyed.
class CPinBytes {
public:
    CPinBytes() = default;
    CPinBytes(const unsigned char *pin, size_t len) : m_bytes(pin, pin + len) {}
    CPinBytes(const CPinBytes &) = delete;
    CPinBytes &operator=(const CPinBytes &) = delete;
    CPinBytes(CPinBytes &&other) noexcept : m_bytes(std::move(other.m_bytes)) {}
    CPinBytes &operator=(CPinBytes &&other) noexcept;
    ~CPinBytes() { Wipe(); }

    void Wipe();
    bool Empty() const { return m_bytes.empty(); }
    unsigned char *Data() { return m_bytes.data(); }
    const unsigned char *Data() const { return m_bytes.data(); }
    CK_ULONG Size() const { return static_cast<CK_ULONG>(m_bytes.size()); }

private:
    std::vector<unsigned char> m_bytes;
};

class CSoPinCache {
public:
    static CSoPinCache &Get();

    // Keeps the PIN for the slot, replacing (and wiping) the one before.
    // Nothing is kept when memory runs out.
    void Remember(CK_SLOT_ID slot, const unsigned char *pin, CK_ULONG len);
    // A copy of the slot's PIN; empty when none was accepted.
    CPinBytes Copy(CK_SLOT_ID slot) const;
    void ForgetAll();

private:
    mutable std::mutex m_mutex;
    std::map<CK_SLOT_ID, CPinBytes> m_pins;
};

}  // namespace bridge
