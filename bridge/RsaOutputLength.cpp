#include "bridge/RsaOutputLength.h"

namespace bridge {

namespace {

bool IsRsa(const CK_MECHANISM *m) {
    return m != nullptr && (m->mechanism == CKM_RSA_PKCS || m->mechanism == CKM_RSA_X_509 ||
                            m->mechanism == CKM_RSA_PKCS_OAEP);
}

}  // namespace

CK_RV CRsaOutputLength::EncryptInit(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                    CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    CK_RV rv = f->C_EncryptInit(session, mechanism, key);
    if (Honest()) return rv;
    CK_ULONG modulus = 0;
    if (rv == CKR_OK && IsRsa(mechanism)) {
        CK_ATTRIBUTE a = {CKA_MODULUS, nullptr, 0};
        if (f->C_GetAttributeValue(session, key, &a, 1) == CKR_OK &&
            a.ulValueLen != CK_UNAVAILABLE_INFORMATION)
            modulus = a.ulValueLen;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (modulus != 0)
        m_modulus[session] = modulus;
    else
        m_modulus.erase(session);
    return rv;
}

CK_RV CRsaOutputLength::Encrypt(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_BYTE_PTR data,
                                CK_ULONG dataLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    if (Honest()) return f->C_Encrypt(session, data, dataLen, out, outLen);
    const CK_ULONG room = outLen != nullptr ? *outLen : 0;
    CK_RV rv = f->C_Encrypt(session, data, dataLen, out, outLen);
    if (rv != CKR_OK || outLen == nullptr) return rv;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_modulus.find(session);
    if (it == m_modulus.end()) return rv;
    const CK_ULONG modulus = it->second;
    if (out == nullptr) {
        if (*outLen < modulus) {
            *outLen = modulus;
            m_state.store(kOverstates, std::memory_order_release);
        }
        return rv;
    }
    if (*outLen > modulus && modulus <= room) {
        *outLen = modulus;
        m_state.store(kOverstates, std::memory_order_release);
    } else if (*outLen == modulus && m_state.load(std::memory_order_acquire) == kUnknown) {
        m_state.store(kHonest, std::memory_order_release);
        m_modulus.clear();
    }
    m_modulus.erase(session);
    return rv;
}

void CRsaOutputLength::SessionClosed(CK_SESSION_HANDLE session) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_modulus.erase(session);
}

void CRsaOutputLength::AllSessionsClosed() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_modulus.clear();
}

CRsaOutputLength &RsaOutputLength() {
    static CRsaOutputLength policy;
    return policy;
}

}  // namespace bridge
