#include "bridge/OutputLength.h"

namespace bridge {

namespace {

// The kind and block size of a mechanism whose output length is fixed.
bool KindOf(const CK_MECHANISM *m, COutputLength::Kind &kind, CK_ULONG &block) {
    if (m == nullptr) return false;
    switch (m->mechanism) {
        case CKM_RSA_PKCS:
        case CKM_RSA_X_509:
        case CKM_RSA_PKCS_OAEP:
            kind = COutputLength::kRsa;
            block = 0;
            return true;
        case CKM_DES_ECB:
        case CKM_DES3_ECB:
            kind = COutputLength::kEcb;
            block = 8;
            return true;
        case CKM_AES_ECB:
        case 0x80000024UL:  // the maker's block cipher, ECB, 16-byte blocks
            kind = COutputLength::kEcb;
            block = 16;
            return true;
        default:
            return false;
    }
}

}  // namespace

CK_RV COutputLength::EncryptInit(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                 CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    CK_RV rv = f->C_EncryptInit(session, mechanism, key);
    Kind kind = kRsa;
    CK_ULONG size = 0;
    const bool fixed = rv == CKR_OK && KindOf(mechanism, kind, size) && !Exact(kind);
    if (fixed && kind == kRsa) {
        CK_ATTRIBUTE a = {CKA_MODULUS, nullptr, 0};
        if (f->C_GetAttributeValue(session, key, &a, 1) == CKR_OK &&
            a.ulValueLen != CK_UNAVAILABLE_INFORMATION)
            size = a.ulValueLen;
    }
    if (!fixed && Exact(kRsa) && Exact(kEcb)) return rv;
    std::lock_guard<std::mutex> guard(m_lock);
    if (fixed && size != 0)
        m_operations[session] = Operation{kind, size};
    else
        m_operations.erase(session);
    return rv;
}

CK_RV COutputLength::Encrypt(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_BYTE_PTR data,
                             CK_ULONG dataLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    if (Exact(kRsa) && Exact(kEcb)) return f->C_Encrypt(session, data, dataLen, out, outLen);
    const CK_ULONG room = outLen != nullptr ? *outLen : 0;
    CK_RV rv = f->C_Encrypt(session, data, dataLen, out, outLen);
    if (rv != CKR_OK || outLen == nullptr) return rv;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_operations.find(session);
    if (it == m_operations.end()) return rv;
    const Operation op = it->second;
    if (op.kind == kEcb && dataLen % op.size != 0) return rv;
    const CK_ULONG exact = op.kind == kRsa ? op.size : dataLen;
    if (out == nullptr) {
        // A length query may answer more than RSA needs, never less; ECB's
        // answer is the input's length.
        const bool mend = op.kind == kRsa ? *outLen < exact : *outLen != exact;
        if (mend) {
            *outLen = exact;
            Learn(op.kind, false);
        }
        return rv;
    }
    if (*outLen > exact && exact <= room) {
        *outLen = exact;
        Learn(op.kind, false);
    } else if (*outLen == exact) {
        Learn(op.kind, true);
    }
    m_operations.erase(session);
    return rv;
}

void COutputLength::Learn(Kind kind, bool exact) {
    int unknown = kUnknown;
    if (!exact)
        m_state[kind].store(kOther, std::memory_order_release);
    else
        m_state[kind].compare_exchange_strong(unknown, kExact, std::memory_order_acq_rel);
}

void COutputLength::SessionClosed(CK_SESSION_HANDLE session) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_operations.erase(session);
}

void COutputLength::AllSessionsClosed() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_operations.clear();
}

COutputLength &OutputLength() {
    static COutputLength policy;
    return policy;
}

}  // namespace bridge
