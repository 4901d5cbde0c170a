// Attribute rules of the object model, held as one table: which attributes
// are booleans or CK_ULONG numbers, which hold key material that a
// sensitive or unextractable key never reveals, and which may change after
// creation.
#pragma once

#include "softtoken/store/Codec.h"

namespace kst {

// Largest attribute value and template the module accepts from a caller.
constexpr CK_ULONG kMaxValueLen = 16u * 1024 * 1024;
constexpr CK_ULONG kMaxTemplate = 4096;

bool GetBool(const AttrMap &a, CK_ATTRIBUTE_TYPE t, bool dflt);
bool GetUlong(const AttrMap &a, CK_ATTRIBUTE_TYPE t, CK_ULONG &out);
void SetBool(AttrMap &a, CK_ATTRIBUTE_TYPE t, bool v);
void SetUlong(AttrMap &a, CK_ATTRIBUTE_TYPE t, CK_ULONG v);
Bytes UlongBytes(CK_ULONG v);

// Copies a caller's template into a map, checking pointers, lengths and
// the widths of boolean and number attributes (checkWidths; a search
// template is matched byte for byte as it stands).
CK_RV ReadTemplate(const CK_ATTRIBUTE *tmpl, CK_ULONG n, AttrMap &out, bool checkWidths = true);

// Checks a new object's attributes and adds the defaults of its class.
// generated: made by the token (key generation), which sets CKA_LOCAL.
CK_RV CompleteNewObject(AttrMap &attrs, bool generated);

// True for a private or secret key that is sensitive or unextractable.
bool KeepsSecrets(const AttrMap &obj);
// True when the attribute may not leave the token for this object: no
// answer of the token may then depend on its value.
bool IsHidden(const AttrMap &obj, CK_ATTRIBUTE_TYPE t);

// Checks a change of one attribute of an existing object.
CK_RV CheckChange(const AttrMap &obj, CK_ATTRIBUTE_TYPE t, const Bytes &v);

// The object's attributes with the changes applied, each checked:
// C_SetAttributeValue's (copying false) or a C_CopyObject template's, which
// may also set the copy's CKA_TOKEN, CKA_PRIVATE and CKA_MODIFIABLE, and
// make it uncopyable.
CK_RV ApplyChanges(const AttrMap &obj, const AttrMap &changes, bool copying, AttrMap &out);

// Size the object takes in token memory.
CK_ULONG ObjectSize(const AttrMap &attrs);

}  // namespace kst
