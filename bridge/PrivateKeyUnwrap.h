// A private key that the module will not take by C_CreateObject (tpm2-pkcs11
// refuses every private key object, CKR_ATTRIBUTE_VALUE_INVALID) is brought
// in with C_UnwrapKey instead, where the module lists an unwrap mechanism
// the bridge can wrap for in software:
//   CKM_AES_KEY_WRAP_KWP (RFC 5649), then CKM_AES_CBC_PAD (random IV),
//   then CKM_AES_KEY_WRAP_PAD as RFC 5649 (SoftHSM2's meaning; NSS lists
//   KWP first), each with CKF_UNWRAP and a 256- or 128-bit key.
// Of the modules Debian 12 packages: SoftHSM2 (AES_KEY_WRAP_PAD, and it
// creates private keys anyway), NSS's softokn (KWP) and openCryptoki's soft
// token (AES_CBC_PAD) can; tpm2-pkcs11 lists no unwrap mechanism.
// The RSA key of the template becomes a PKCS#8 PrivateKeyInfo (OpenSSL),
// wrapped under an AES key made from random bytes for this one import and
// created as a session object (never on the token); that key is destroyed
// and every copy of the key material cleansed before the call returns. The
// unwrapped key gets the template the library asked for without the key
// components (so its class, CKA_TOKEN, CKA_PRIVATE, CKA_ID, container label,
// usages and CKA_EXTRACTABLE false) and CKA_SENSITIVE true.
//
// Triggers: C_CreateObject of a private key answered with one of the codes
// of refusal below. A module without such a mechanism, or a template that
// is not a complete RSA private key, gets the module's own refusal back.
#pragma once

#include <p11-kit/pkcs11.h>

namespace bridge {

// C_CreateObject on the target, and the unwrap where it refuses.
CK_RV CreateObjectOrUnwrap(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl,
                           CK_ULONG count, CK_OBJECT_HANDLE_PTR object);

// Whether a C_CreateObject answer is a module's refusal of the object (not
// a failure of the token or the session).
bool RefusesPrivateKeyObject(CK_RV rv);

// C_UnwrapKey of the private key the template describes; `refused` is the
// module's answer to C_CreateObject, given back where no unwrap can be done.
CK_RV UnwrapPrivateKey(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, const CK_ATTRIBUTE *tmpl,
                       CK_ULONG count, CK_OBJECT_HANDLE_PTR object, CK_RV refused);

}  // namespace bridge
