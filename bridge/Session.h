// The bridge's own sessions and searches on the target, paired by scope.
#pragma once

#include <p11-kit/pkcs11.h>

#include "common/Guards.h"

namespace bridge {

using TargetCalls = common::ListCalls;

// A serial session opened on the slot, closed with the scope.
class CSession {
public:
    CSession(CK_FUNCTION_LIST_PTR list, CK_SLOT_ID slot, CK_FLAGS flags)
        : m_guard(TargetCalls(list)), m_rv(m_guard.Open(slot, flags)) {}

    CK_RV Status() const { return m_rv; }
    CK_SESSION_HANDLE Handle() const { return m_guard.Get(); }

private:
    common::SessionGuard<TargetCalls> m_guard;
    CK_RV m_rv;
};

// C_FindObjectsInit in the constructor, C_FindObjectsFinal (result not
// needed) in the destructor.
class CFind : public common::FindGuard<TargetCalls> {
public:
    CFind(CK_FUNCTION_LIST_PTR list, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl,
          CK_ULONG count)
        : FindGuard(TargetCalls(list), session, tmpl, count) {}

    CK_RV Status() const { return InitResult(); }
};

}  // namespace bridge
