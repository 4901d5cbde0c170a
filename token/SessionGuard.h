// Closes a PKCS#11 session when the scope ends, straight through the
// module, without touching the layer's last error. For sessions a layer
// operation opens for itself; the exports' working sessions go through
// kavo::CardCall instead.
#pragma once

#include "token/Pkcs11Layer.h"

class CSessionGuard {
public:
    explicit CSessionGuard(const CPkcs11Layer &layer, CK_SESSION_HANDLE hSession = 0)
        : m_functions(layer.Functions()), m_hSession(hSession) {}
    ~CSessionGuard() { Close(); }
    CSessionGuard(const CSessionGuard &) = delete;
    CSessionGuard &operator=(const CSessionGuard &) = delete;

    // Where C_OpenSession writes the session it opens.
    CK_SESSION_HANDLE *Out() { return &m_hSession; }
    CK_SESSION_HANDLE Get() const { return m_hSession; }
    // Keeps the session open past the scope.
    CK_SESSION_HANDLE Release() {
        CK_SESSION_HANDLE h = m_hSession;
        m_hSession = 0;
        return h;
    }
    // Closes now; returns what C_CloseSession answered (CKR_OK when there
    // was nothing to close).
    CK_RV Close() {
        CK_RV rv = CKR_OK;
        if (m_hSession != 0 && m_functions != nullptr) rv = m_functions->C_CloseSession(m_hSession);
        m_hSession = 0;
        return rv;
    }

private:
    CK_FUNCTION_LIST_PTR m_functions;
    CK_SESSION_HANDLE m_hSession;
};
