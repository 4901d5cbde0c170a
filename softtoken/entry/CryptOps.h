// Shared steps of the cryptographic functions: starting an operation with
// its key checks, and ending it.
#pragma once

#include "softtoken/entry/Entry.h"

namespace kst {

using OpSlot = std::unique_ptr<CryptOp> Session::*;

// Largest data a single cipher or signature call accepts.
constexpr CK_ULONG kMaxDataLen = 256u * 1024 * 1024;

// use: CKF_ENCRYPT, CKF_DECRYPT, CKF_SIGN or CKF_VERIFY.
CK_RV StartOp(Module &m, CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key,
              CK_FLAGS use, OpSlot slot);
// The session's active operation of a kind, or an error.
CK_RV ActiveOp(Module &m, CK_SESSION_HANDLE h, OpSlot slot, Session *&s, CryptOp *&op);

}  // namespace kst
