// The bridge's own sessions and searches on the target, paired by scope.
#pragma once

#include <p11-kit/pkcs11.h>

namespace bridge {

class CSession {
public:
    CSession(CK_FUNCTION_LIST_PTR list, CK_SLOT_ID slot, CK_FLAGS flags) : m_pList(list) {
        m_rv = list->C_OpenSession(slot, flags | CKF_SERIAL_SESSION, nullptr, nullptr, &m_hSession);
    }
    ~CSession() {
        if (m_rv == CKR_OK) m_pList->C_CloseSession(m_hSession);
    }
    CSession(const CSession &) = delete;
    CSession &operator=(const CSession &) = delete;

    CK_RV Status() const { return m_rv; }
    CK_SESSION_HANDLE Handle() const { return m_hSession; }

private:
    CK_FUNCTION_LIST_PTR m_pList;
    CK_SESSION_HANDLE m_hSession = CK_INVALID_HANDLE;
    CK_RV m_rv;
};

// C_FindObjectsInit in the constructor, C_FindObjectsFinal (result not
// needed) in the destructor.
class CFind {
public:
    CFind(CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl,
          CK_ULONG count)
        : m_pList(list), m_hSession(session) {
        m_rv = list->C_FindObjectsInit(session, tmpl, count);
    }
    ~CFind() {
        if (m_rv == CKR_OK) m_pList->C_FindObjectsFinal(m_hSession);
    }
    CFind(const CFind &) = delete;
    CFind &operator=(const CFind &) = delete;

    CK_RV Status() const { return m_rv; }

private:
    CK_FUNCTION_LIST_PTR m_pList;
    CK_SESSION_HANDLE m_hSession;
    CK_RV m_rv;
};

}  // namespace bridge
