// Object management: create, copy, destroy, size, attribute read and change.
#include <cstring>

#include "softtoken/core/Attributes.h"
#include "softtoken/core/ObjectWrite.h"
#include "softtoken/entry/Entry.h"

using namespace kst;

namespace {

// The session behind a handle, its token, and the object behind an object
// handle as that session may see it.
CK_RV SessionObject(Module &m, CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, Session *&s,
                    Token *&t, ObjectPtr &o) {
    CK_RV rv = m.GetSession(hSession, s, t);
    if (rv != CKR_OK) return rv;
    o = t->Get(hObject);
    if (!o || !t->Visible(*o)) return CKR_OBJECT_HANDLE_INVALID;
    return CKR_OK;
}

}  // namespace

extern "C" {

CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phObject) {
    return RunEntry("C_CreateObject", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!phObject || (!pTemplate && ulCount)) return CKR_ARGUMENTS_BAD;
        AttrMap attrs;
        rv = ReadTemplate(pTemplate, ulCount, attrs);
        if (rv != CKR_OK) return rv;
        // Access first: a read-only or logged-out session learns nothing
        // about the template's validity.
        rv = CheckWriteAccess(*s, *t, GetBool(attrs, CKA_TOKEN, false),
                              GetBool(attrs, CKA_PRIVATE, false));
        if (rv == CKR_OK) rv = CheckTrustedFlag(*t, attrs);
        if (rv != CKR_OK) return rv;
        rv = CompleteNewObject(attrs, false);
        if (rv != CKR_OK) return rv;
        return AddObject(m, *t, *s, std::move(attrs), *phObject);
    });
}

CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                   CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject) {
    return RunEntry("C_CopyObject", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        ObjectPtr o;
        CK_RV rv = SessionObject(m, hSession, hObject, s, t, o);
        if (rv != CKR_OK) return rv;
        if (!phNewObject || (!pTemplate && ulCount)) return CKR_ARGUMENTS_BAD;
        AttrMap changes;
        rv = ReadTemplate(pTemplate, ulCount, changes);
        if (rv != CKR_OK) return rv;
        if (!GetBool(o->attrs, CKA_COPYABLE, true)) return CKR_ACTION_PROHIBITED;
        rv = CheckTrustedFlag(*t, changes);
        if (rv != CKR_OK) return rv;
        AttrMap attrs;
        rv = ApplyChanges(o->attrs, changes, true, attrs);
        if (rv != CKR_OK) return rv;
        // Adding checks that the session may write the copy where it goes.
        return AddObject(m, *t, *s, std::move(attrs), *phNewObject);
    });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    return RunEntry("C_DestroyObject", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        ObjectPtr o;
        CK_RV rv = SessionObject(m, hSession, hObject, s, t, o);
        if (rv != CKR_OK) return rv;
        rv = CheckWriteAccess(*s, *t, o->isToken, o->isPrivate);
        if (rv != CKR_OK) return rv;
        if (!GetBool(o->attrs, CKA_DESTROYABLE, true)) return CKR_ACTION_PROHIBITED;
        return RemoveObject(m, *t, *o);
    });
}

CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    return RunEntry("C_GetObjectSize", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        ObjectPtr o;
        CK_RV rv = SessionObject(m, hSession, hObject, s, t, o);
        if (rv != CKR_OK) return rv;
        if (!pulSize) return CKR_ARGUMENTS_BAD;
        *pulSize = o->size;
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return RunEntry("C_GetAttributeValue", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        ObjectPtr o;
        CK_RV rv = SessionObject(m, hSession, hObject, s, t, o);
        if (rv != CKR_OK) return rv;
        if ((!pTemplate && ulCount) || ulCount > kMaxTemplate) return CKR_ARGUMENTS_BAD;
        // Every attribute gets its answer; the result names one of the
        // problems met.
        CK_RV result = CKR_OK;
        for (CK_ULONG i = 0; i < ulCount; ++i) {
            CK_ATTRIBUTE &a = pTemplate[i];
            auto it = o->attrs.find(a.type);
            if (IsHidden(o->attrs, a.type)) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_SENSITIVE;
            } else if (it == o->attrs.end()) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_ATTRIBUTE_TYPE_INVALID;
            } else if (!a.pValue) {
                a.ulValueLen = static_cast<CK_ULONG>(it->second.size());
            } else if (a.ulValueLen < it->second.size()) {
                a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                result = CKR_BUFFER_TOO_SMALL;
            } else {
                if (!it->second.empty())
                    std::memcpy(a.pValue, it->second.data(), it->second.size());
                a.ulValueLen = static_cast<CK_ULONG>(it->second.size());
            }
        }
        return result;
    });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return RunEntry("C_SetAttributeValue", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        ObjectPtr o;
        CK_RV rv = SessionObject(m, hSession, hObject, s, t, o);
        if (rv != CKR_OK) return rv;
        if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
        AttrMap changes;
        rv = ReadTemplate(pTemplate, ulCount, changes);
        if (rv != CKR_OK) return rv;
        rv = CheckWriteAccess(*s, *t, o->isToken, o->isPrivate);
        if (rv == CKR_OK) rv = CheckTrustedFlag(*t, changes);
        if (rv != CKR_OK) return rv;
        AttrMap attrs;
        rv = ApplyChanges(o->attrs, changes, false, attrs);
        if (rv != CKR_OK) return rv;
        if (attrs == o->attrs) return CKR_OK;
        return ReplaceObject(m, *t, *o, std::move(attrs));
    });
}

}  // extern "C"
