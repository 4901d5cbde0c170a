// The library names the key container of its certificates and RSA keys with
// the maker's vendor attribute CKA_VENDOR_CONTAINER. Standard modules refuse
// vendor attributes they do not know (SoftHSM2 answers
// CKR_ATTRIBUTE_TYPE_INVALID), so the bridge carries the attribute's value
// in CKA_LABEL, on every class of object (certificates, private, public and
// secret keys), where a template holds it:
//   - a value that is a name and its terminating zero byte (what the
//     library always makes) becomes the name alone, without the zero: the
//     label other PKCS#11 tools show and give (pkcs11-tool --label, p11tool
//     --label, tpm2_ptool --key-label), which cannot hold a zero byte;
//   - any other value (a name length stated wrong, so no zero at the end,
//     or a zero inside) is carried with a zero byte added, so that it never
//     equals a well-formed name's label and lookups stay byte exact.
// CKA_LABEL and not CKA_URL on certificates: every module keeps a label
// (openCryptoki refuses CKA_URL, CKR_ATTRIBUTE_TYPE_INVALID), and other
// tools can set a label but no URL. The label the library gives a
// certificate of its own (names of subject and issuer, used by no search)
// gives way to the container.
// A template is rewritten only when it holds CKA_VENDOR_CONTAINER and names
// CKA_CLASS; one without a class goes to the target as it is (and the
// target answers with its own code).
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
// above (with `bytes` holding a carried value that needs bytes of its own);
// `count` becomes the number of attributes in the one returned.
CK_ATTRIBUTE_PTR StandardTemplate(CK_ATTRIBUTE_PTR tmpl, CK_ULONG &count, TemplateUse use,
                                  std::vector<CK_ATTRIBUTE> &copy,
                                  std::vector<unsigned char> &bytes);

}  // namespace bridge
