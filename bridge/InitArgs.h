// C_Initialize's arguments for the target. The library calls C_Initialize
// with none; the target then gets CKF_OS_LOCKING_OK (the library lets
// threads call at once, and a target told nothing may take that as a
// promise of one thread at a time: SoftHSM2 then keeps no locks and crashes
// under two threads). A target that cannot lock (CKR_CANT_LOCK) is
// initialised as it was asked.
//
// A module that needs its parameters in pReserved (NSS's softokn:
// "configdir='sql:DIR' certPrefix='' keyPrefix='' secmod='secmod.db'",
// without which it answers CKR_ARGUMENTS_BAD) gets the text of
// KAVOBRIDGE_INIT_ARGS there, read once, both when the caller passes no
// arguments and when its arguments leave pReserved null.
#pragma once

#include <p11-kit/pkcs11.h>

namespace bridge {

CK_RV InitializeTarget(CK_FUNCTION_LIST_PTR f, CK_VOID_PTR initArgs);

// The text of KAVOBRIDGE_INIT_ARGS; null when it is unset or empty.
const char *TargetInitText();

}  // namespace bridge
