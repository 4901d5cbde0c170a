// One search on a session: C_FindObjectsInit in the constructor and
// C_FindObjectsFinal in the destructor, so the search is closed on every
// path, also when the init or a step of it failed.
#pragma once

#include <p11-kit/pkcs11.h>

class CFindOperation {
public:
    CFindOperation(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE hSession, CK_ATTRIBUTE *tmpl,
                   CK_ULONG count)
        : m_pFunctions(functions), m_hSession(hSession) {
        m_rvInit = m_pFunctions->C_FindObjectsInit(m_hSession, tmpl, count);
    }
    ~CFindOperation() { m_pFunctions->C_FindObjectsFinal(m_hSession); }
    CFindOperation(const CFindOperation &) = delete;
    CFindOperation &operator=(const CFindOperation &) = delete;

    CK_RV InitResult() const { return m_rvInit; }
    // The next match; *found is 0 when there is none left.
    CK_RV Next(CK_OBJECT_HANDLE *phObject, CK_ULONG *found) {
        *found = 0;
        return m_pFunctions->C_FindObjects(m_hSession, phObject, 1, found);
    }

private:
    CK_FUNCTION_LIST_PTR m_pFunctions;
    CK_SESSION_HANDLE m_hSession;
    CK_RV m_rvInit;
};

// The first object matching the template: CKR_OK with *found 1 and the
// handle, CKR_OK with *found 0 when nothing matches, or the failing CK_RV.
inline CK_RV FindFirstObject(CK_FUNCTION_LIST_PTR functions, CK_SESSION_HANDLE hSession,
                             CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_OBJECT_HANDLE *phObject,
                             CK_ULONG *found) {
    *found = 0;
    CFindOperation find(functions, hSession, tmpl, count);
    if (find.InitResult() != CKR_OK) return find.InitResult();
    CK_RV rv = find.Next(phObject, found);
    if (rv != CKR_OK) *found = 0;
    return rv;
}
