// Adding, changing and removing objects: access rules, token memory, and
// one store transaction per change for token objects.
#pragma once

#include "softtoken/core/Module.h"

namespace kst {

// May this session create or change an object with these flags?
CK_RV CheckWriteAccess(const Session &s, const Token &t, bool isToken, bool isPrivate);
// A template that makes or changes an object may set CKA_TRUSTED only
// under the SO's login: a trusted key is one the SO vouches for.
CK_RV CheckTrustedFlag(const Token &t, const AttrMap &tmpl);
CK_RV AddObject(Module &m, Token &t, const Session &s, AttrMap attrs, CK_OBJECT_HANDLE &out);
// Adds several objects as one change (a key pair): all of them or none.
CK_RV AddObjects(Module &m, Token &t, const Session &s, std::vector<AttrMap> all,
                 std::vector<CK_OBJECT_HANDLE> &out);
CK_RV ReplaceObject(Module &m, Token &t, const Object &old, AttrMap attrs);
CK_RV RemoveObject(Module &m, Token &t, const Object &o);

}  // namespace kst
