// One object search on a session: the constructor starts it with
// C_FindObjectsInit, the destructor ends it with C_FindObjectsFinal. A
// module runs one search per session at a time, so collect the handles,
// Finish(), and only then work on the objects.
#pragma once

#include "token/Pkcs11Layer.h"

class CFindGuard {
public:
    // Which searches C_FindObjectsFinal ends: only those that started, or
    // also one whose C_FindObjectsInit failed (the data file and object
    // count operations end every search they tried, whatever the module
    // answered; the module then reports the search as not started).
    enum EndPolicy { EndStarted, EndAlways };

    CFindGuard(const CPkcs11Layer &layer, CK_SESSION_HANDLE hSession, CK_ATTRIBUTE *tmpl,
               CK_ULONG count, EndPolicy policy = EndStarted)
        : m_functions(layer.Functions()), m_hSession(hSession) {
        m_initResult = m_functions != nullptr
                           ? m_functions->C_FindObjectsInit(hSession, tmpl, count)
                           : CKR_FUNCTION_FAILED;
        m_active = m_initResult == CKR_OK;
        m_endPending = m_functions != nullptr && (m_active || policy == EndAlways);
    }
    ~CFindGuard() { Finish(); }
    CFindGuard(const CFindGuard &) = delete;
    CFindGuard &operator=(const CFindGuard &) = delete;

    // What C_FindObjectsInit answered; nothing else works unless CKR_OK.
    CK_RV InitResult() const { return m_initResult; }
    // Up to max further handles into out; *found receives their number.
    CK_RV Next(CK_OBJECT_HANDLE *out, CK_ULONG max, CK_ULONG *found) {
        if (!m_active) return m_initResult != CKR_OK ? m_initResult : CKR_OPERATION_NOT_INITIALIZED;
        return m_functions->C_FindObjects(m_hSession, out, max, found);
    }
    // Ends the search now; returns what C_FindObjectsFinal answered
    // (CKR_OK when it had already ended).
    CK_RV Finish() {
        if (!m_endPending) return CKR_OK;
        m_endPending = false;
        bool started = m_active;
        m_active = false;
        CK_RV rv = m_functions->C_FindObjectsFinal(m_hSession);
        return started ? rv : CKR_OK;
    }

private:
    CK_FUNCTION_LIST_PTR m_functions;
    CK_SESSION_HANDLE m_hSession;
    CK_RV m_initResult;
    bool m_active;      // C_FindObjectsInit succeeded and the search is not ended
    bool m_endPending;  // C_FindObjectsFinal still to be called
};
