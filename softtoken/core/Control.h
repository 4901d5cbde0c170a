// Call recording and fault injection behind the KST_* test controls.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>

namespace kst::control {

// Records a call of the named function; returns the injected fault, or
// CKR_OK when the call proceeds.
CK_RV Enter(const char *name);
void RecordInitBlock(const unsigned char *block, size_t n);

}  // namespace kst::control
