// An RSA key object without CKA_MODULUS_BITS: NSS's soft token keeps none
// on a public key that was created rather than generated, and answers
// C_GetAttributeValue of it with CKR_ATTRIBUTE_TYPE_INVALID, so the library
// cannot export the public key. The attribute's value follows from the
// modulus (its number of significant bits), so where the module answers
// that code, the template asks for CKA_MODULUS_BITS and every other
// attribute of it was answered, the bridge reads the object's CKA_MODULUS
// and gives the number of bits (or its size, to a length query) with
// CKR_OK. Every other answer is the module's own.
#pragma once

#include <p11-kit/pkcs11.h>

namespace bridge {

CK_RV GetAttributeValueWithModulusBits(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session,
                                       CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR tmpl,
                                       CK_ULONG count);

}  // namespace bridge
