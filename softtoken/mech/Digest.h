// Hash names shared by the digest, HMAC and RSA families.
#pragma once

#include <openssl/evp.h>

#include "softtoken/mech/Operation.h"

namespace kst {

// OpenSSL's name of a hash mechanism (CKM_SHA256: "SHA256"); null if none.
const char *DigestName(CK_MECHANISM_TYPE hash);
// The hash of an MGF1 type (CKG_MGF1_SHA256: "SHA256"); null if none.
const char *MgfDigestName(CK_ULONG mgf);
// A digest fetched once from the module's context; null when unknown.
EVP_MD *FetchDigest(const char *name);
// Output size of the hash mechanism (0: not a hash mechanism).
size_t DigestLength(CK_MECHANISM_TYPE hash);

}  // namespace kst
