// Shared steps of the cryptographic functions: starting an operation of a
// kind through the mechanism table, finding the active one, and running
// its steps with the rule of when an operation ends.
#pragma once

#include "softtoken/entry/Entry.h"

namespace kst {

using OpSlot = OperationPtr Session::*;

// use: CKF_ENCRYPT, CKF_DECRYPT, CKF_SIGN, CKF_VERIFY, or CKF_DIGEST (no key).
CK_RV StartOp(Module &m, CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key,
              CK_FLAGS use, OpSlot slot);
// The session's active operation of a kind, or an error.
CK_RV ActiveOp(Module &m, CK_SESSION_HANDLE h, OpSlot slot, Session *&s, Operation *&op);

// The single-part and final steps that return bytes (C_Encrypt, C_SignFinal,
// ...): the operation ends unless the call only asked for the length or
// gave too small a buffer, also when a single-part call comes after parts.
// once: a single-part call.
CK_RV OutputStep(Module &m, CK_SESSION_HANDLE h, OpSlot slot, bool once, const unsigned char *in,
                 CK_ULONG inLen, unsigned char *out, CK_ULONG *outLen);
// C_EncryptUpdate and C_DecryptUpdate: an error other than a short buffer
// ends the operation.
CK_RV UpdateStep(Module &m, CK_SESSION_HANDLE h, OpSlot slot, const unsigned char *in,
                 CK_ULONG inLen, unsigned char *out, CK_ULONG *outLen);
// C_SignUpdate, C_VerifyUpdate, C_DigestUpdate: an error ends the operation.
CK_RV AbsorbStep(Module &m, CK_SESSION_HANDLE h, OpSlot slot, const unsigned char *in,
                 CK_ULONG inLen);

}  // namespace kst
