// A session and the operations active in it.
#pragma once

#include <memory>
#include <vector>

#include "softtoken/mech/Operation.h"

namespace kst {

struct Session {
    CK_SESSION_HANDLE handle = 0;
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    bool findActive = false;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t foundPos = 0;
    // The active operation of each kind; null when none is.
    OperationPtr encrypt, decrypt, sign, verify, digest;

    bool Rw() const { return (flags & CKF_RW_SESSION) != 0; }
};

}  // namespace kst
