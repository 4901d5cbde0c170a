// A data object's new value written as a new object: for modules that keep
// a data object's CKA_VALUE read-only (SoftHSM2 answers
// CKR_ATTRIBUTE_READ_ONLY) or answer a change with CKR_OK and do not keep
// it. The library finds a file by class, CKA_TOKEN and CKA_LABEL only, so a
// new object with the same attributes is the same file to it.
//
// The steps, in this order, so that a process killed between any two of
// them leaves the file findable by name with its old or its new content:
//   1. read the old object's attributes (CKA_CLASS, CKA_TOKEN, CKA_PRIVATE,
//      CKA_LABEL, CKA_APPLICATION, CKA_OBJECT_ID; those the module does not
//      have are left to its defaults), refusing an object whose
//      CKA_MODIFIABLE or CKA_DESTROYABLE is false with
//      CKR_ATTRIBUTE_READ_ONLY: nothing on the token changes;
//   2. create the new object with them and the new value; killed after
//      this, both objects carry the name and a lookup finds one of them,
//      old content or new;
//   3. destroy the old object;
//   4. destroy any other data object of the same attributes: what a rewrite
//      killed after step 2 left behind (stale, since this write is newer).
// A failure of step 2 leaves the old object alone; a failure of step 3
// destroys the new object again. Either answers with the module's code.
#pragma once

#include <p11-kit/pkcs11.h>

namespace bridge {

// Replaces data object `old` by one carrying `value` (a CKA_VALUE
// attribute); `made` receives the new object's handle.
CK_RV RewriteDataObject(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE old,
                        const CK_ATTRIBUTE &value, CK_OBJECT_HANDLE &made);

}  // namespace bridge
