// Finding the one data object a file operation works on.
#pragma once

#include "token/FindGuard.h"

// The first object matching the template: CKR_OK with *found 1 and the
// handle, CKR_OK with *found 0 when nothing matches, or the failing CK_RV.
// The search is ended before the caller works on the object.
inline CK_RV FindFirstObject(const CPkcs11Layer &layer, CK_SESSION_HANDLE hSession,
                             CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_OBJECT_HANDLE *phObject,
                             CK_ULONG *found) {
    *found = 0;
    CFindGuard find(layer, hSession, tmpl, count, CFindGuard::EndAlways);
    CK_RV rv = find.Next(phObject, 1, found);
    if (rv != CKR_OK) *found = 0;
    return rv;
}
