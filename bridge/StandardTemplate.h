// The library names the key container of its certificates and RSA keys with
// the maker's vendor attribute CKA_VENDOR_CONTAINER. Standard modules refuse
// vendor attributes they do not know (SoftHSM2 answers
// CKR_ATTRIBUTE_TYPE_INVALID), so the bridge carries the attribute's value,
// byte for byte, in a standard attribute that the library leaves unused on
// that class of object:
//   certificates (the library gives them a CKA_LABEL of their own): CKA_URL;
//   every other class (private, public and secret keys): CKA_LABEL.
// A template is rewritten only when it holds CKA_VENDOR_CONTAINER; one that
// also names CKA_CLASS decides the carrier by that class. A template without
// a class, or one that already holds the carrier, goes to the target as it
// is (and the target answers with its own code).
//
// The library's public key templates also state CKA_EXTRACTABLE, which the
// standard defines for private and secret keys only (SoftHSM2 refuses it on
// a public key); it is left out of a public key that is created. Likewise
// CKA_VALUE_LEN, which the standard forbids in a template that creates a
// DES, double or triple DES key (the key type fixes the length), is left
// out of those.
#pragma once

#include <p11-kit/pkcs11.h>

#include <vector>

namespace bridge {

enum class TemplateUse { kCreate, kMatch };

// The template to hand to the target: `tmpl` itself, or `copy` filled as
// above; `count` becomes the number of attributes in the one returned.
CK_ATTRIBUTE_PTR StandardTemplate(CK_ATTRIBUTE_PTR tmpl, CK_ULONG &count, TemplateUse use,
                                  std::vector<CK_ATTRIBUTE> &copy);

}  // namespace bridge
