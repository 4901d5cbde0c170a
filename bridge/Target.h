// The standard PKCS#11 module the bridge forwards to.
#pragma once

#include <p11-kit/pkcs11.h>

#include "platform/ModuleLoader.h"

namespace bridge {

// The module named by KAVOBRIDGE_TARGET, or p11-kit's proxy on Linux. It is
// loaded at the first call that needs it and stays loaded for the life of
// the process: unloading it from a static destructor would run inside the
// system loader's lock on Windows, and the library never finalises it.
class CTarget {
public:
    static const CTarget &Get();

    // CKR_OK when the target is loaded and its function list is held.
    CK_RV Status() const { return m_rv; }
    CK_FUNCTION_LIST_PTR List() const { return m_pList; }

    CTarget(const CTarget &) = delete;
    CTarget &operator=(const CTarget &) = delete;

private:
    CTarget();

    platform::ModuleHandle m_hModule = nullptr;
    CK_FUNCTION_LIST_PTR m_pList = nullptr;
    CK_RV m_rv = CKR_GENERAL_ERROR;
};

// The file name the target is loaded from; null when none is configured
// (on Windows the target must be named).
const char *TargetFileName();

}  // namespace bridge
