// A PKCS#11 session and an object search paired with their ends by scope,
// over any way of calling a module: the library's module calls, or a bare
// function list through ListCalls. A module runs one search per session at
// a time, so collect the handles, Finish(), and only then work on the
// objects. Neither guard logs out or touches anything but its own session
// or search.
#pragma once

#include <p11-kit/pkcs11.h>

namespace common {

// The calls the guards make, straight over a function list.
class ListCalls {
public:
    explicit ListCalls(CK_FUNCTION_LIST_PTR list) : m_list(list) {}
    bool Attached() const { return m_list != nullptr; }
    CK_RV C_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                        CK_SESSION_HANDLE_PTR session) const {
        return m_list->C_OpenSession(slot, flags, application, notify, session);
    }
    CK_RV C_CloseSession(CK_SESSION_HANDLE session) const {
        return m_list->C_CloseSession(session);
    }
    CK_RV C_FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl,
                            CK_ULONG count) const {
        return m_list->C_FindObjectsInit(session, tmpl, count);
    }
    CK_RV C_FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max,
                        CK_ULONG_PTR found) const {
        return m_list->C_FindObjects(session, objects, max, found);
    }
    CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE session) const {
        return m_list->C_FindObjectsFinal(session);
    }

private:
    CK_FUNCTION_LIST_PTR m_list;
};

// Which searches C_FindObjectsFinal ends: only those that started, or also
// one whose C_FindObjectsInit failed (for callers that end every search
// they tried, whatever the module answered; the module then reports the
// search as not started).
enum class EndPolicy { EndStarted, EndAlways };

// The constructor starts the search with C_FindObjectsInit, the destructor
// ends it with C_FindObjectsFinal.
template <class Calls>
class FindGuard {
public:
    FindGuard(const Calls &calls, CK_SESSION_HANDLE hSession, CK_ATTRIBUTE *tmpl, CK_ULONG count,
              EndPolicy policy = EndPolicy::EndStarted)
        : m_calls(calls), m_hSession(hSession) {
        const bool attached = m_calls.Attached();
        m_initResult =
            attached ? m_calls.C_FindObjectsInit(hSession, tmpl, count) : CKR_FUNCTION_FAILED;
        m_active = m_initResult == CKR_OK;
        m_endPending = attached && (m_active || policy == EndPolicy::EndAlways);
    }
    ~FindGuard() { Finish(); }
    FindGuard(const FindGuard &) = delete;
    FindGuard &operator=(const FindGuard &) = delete;

    // What C_FindObjectsInit answered; nothing else works unless CKR_OK.
    CK_RV InitResult() const { return m_initResult; }
    bool Started() const { return m_initResult == CKR_OK; }
    // Up to max further handles into out; *found receives their number.
    CK_RV Next(CK_OBJECT_HANDLE *out, CK_ULONG max, CK_ULONG *found) {
        if (!m_active) return m_initResult != CKR_OK ? m_initResult : CKR_OPERATION_NOT_INITIALIZED;
        return m_calls.C_FindObjects(m_hSession, out, max, found);
    }
    // Ends the search now; returns what C_FindObjectsFinal answered
    // (CKR_OK when it had already ended or never started).
    CK_RV Finish() {
        if (!m_endPending) return CKR_OK;
        m_endPending = false;
        bool started = m_active;
        m_active = false;
        CK_RV rv = m_calls.C_FindObjectsFinal(m_hSession);
        return started ? rv : CKR_OK;
    }

private:
    Calls m_calls;
    CK_SESSION_HANDLE m_hSession;
    CK_RV m_initResult;
    bool m_active;      // C_FindObjectsInit succeeded and the search is not ended
    bool m_endPending;  // C_FindObjectsFinal still to be called
};

// Closes a session when the scope ends: one it opened itself (Open), or
// one handed to it.
template <class Calls>
class SessionGuard {
public:
    explicit SessionGuard(const Calls &calls, CK_SESSION_HANDLE hSession = CK_INVALID_HANDLE)
        : m_calls(calls), m_hSession(hSession) {}
    ~SessionGuard() { Close(); }
    SessionGuard(const SessionGuard &) = delete;
    SessionGuard &operator=(const SessionGuard &) = delete;

    // Opens a serial session on the slot; what C_OpenSession answered.
    CK_RV Open(CK_SLOT_ID slot, CK_FLAGS flags) {
        if (!m_calls.Attached()) return CKR_FUNCTION_FAILED;
        CK_SESSION_HANDLE opened = CK_INVALID_HANDLE;
        CK_RV rv =
            m_calls.C_OpenSession(slot, flags | CKF_SERIAL_SESSION, nullptr, nullptr, &opened);
        if (rv == CKR_OK) m_hSession = opened;
        return rv;
    }
    // Where C_OpenSession writes a session opened by the caller.
    CK_SESSION_HANDLE *Out() { return &m_hSession; }
    CK_SESSION_HANDLE Get() const { return m_hSession; }
    // Keeps the session open past the scope.
    CK_SESSION_HANDLE Release() {
        CK_SESSION_HANDLE h = m_hSession;
        m_hSession = CK_INVALID_HANDLE;
        return h;
    }
    // Closes now; returns what C_CloseSession answered (CKR_OK when there
    // was nothing to close).
    CK_RV Close() {
        CK_RV rv = CKR_OK;
        if (m_hSession != CK_INVALID_HANDLE && m_calls.Attached())
            rv = m_calls.C_CloseSession(m_hSession);
        m_hSession = CK_INVALID_HANDLE;
        return rv;
    }

private:
    Calls m_calls;
    CK_SESSION_HANDLE m_hSession;
};

}  // namespace common
