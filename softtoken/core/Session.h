// A session and the operations active in it.
#pragma once

#include <memory>
#include <vector>

#include "softtoken/core/Object.h"

namespace kst {

// An initialised cryptographic operation: the mechanism and a snapshot of
// the key object taken at init time.
struct CryptOp {
    CK_MECHANISM_TYPE mech = 0;
    ObjectPtr key;
};

struct Session {
    CK_SESSION_HANDLE handle = 0;
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    bool findActive = false;
    std::vector<CK_OBJECT_HANDLE> found;
    size_t foundPos = 0;
    std::unique_ptr<CryptOp> encrypt, decrypt, sign, verify;

    bool Rw() const { return (flags & CKF_RW_SESSION) != 0; }
};

}  // namespace kst
