// Object searches and counts of the layer: one search asks for at most the
// room the caller gives, in a single C_FindObjects call.
#include <algorithm>

#include "token/FindGuard.h"
#include "token/Pkcs11Layer.h"

namespace {

// Classes that make up the whole of a token's objects.
const CK_OBJECT_CLASS kCountedClasses[] = {CKO_DATA, CKO_SECRET_KEY, CKO_CERTIFICATE,
                                           CKO_PUBLIC_KEY, CKO_PRIVATE_KEY};
constexpr CK_ULONG kCountRoom = 100;

}  // namespace

int CPkcs11Layer::FindTokenObjects(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE *tmpl, CK_ULONG count,
                                   CK_OBJECT_HANDLE *handles, CK_ULONG *found) {
    m_nLastError = KEY_OK;
    if (!EnsureFunctionLists()) return m_nLastError = LAYER_ERR_NO_MODULE;
    const CK_ULONG room = *found;
    *found = 0;
    CFindGuard search(*this, hSession, tmpl, count, CFindGuard::EndAlways);
    if (search.InitResult() != CKR_OK) {
        LAYER_TRACE("C_FindObjectsInit failed: 0x%lx",
                    static_cast<unsigned long>(search.InitResult()));
        return m_nLastError = LAYER_ERR_NOT_FOUND;
    }
    CK_ULONG got = 0;
    CK_RV rv = search.Next(handles, room, &got);
    if (rv != CKR_OK) {
        LAYER_TRACE("C_FindObjects failed: 0x%lx", static_cast<unsigned long>(rv));
        return m_nLastError = LAYER_ERR_NOT_FOUND;
    }
    // A module never reports more handles than it was given room for.
    *found = std::min(got, room);
    return m_nLastError;
}

int CPkcs11Layer::CountObjectsOfClass(CK_SESSION_HANDLE hSession, CK_OBJECT_CLASS cls,
                                      CK_OBJECT_HANDLE *handles, CK_ULONG *found) {
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
    };
    return FindTokenObjects(hSession, tmpl, sizeof(tmpl) / sizeof(tmpl[0]), handles, found);
}

int CPkcs11Layer::CountTokenObjects(CK_SESSION_HANDLE hSession, CK_ULONG *total) {
    m_nLastError = KEY_OK;
    *total = 0;
    CK_OBJECT_HANDLE handles[kCountRoom];
    for (CK_OBJECT_CLASS cls : kCountedClasses) {
        CK_ULONG found = kCountRoom;
        if (CountObjectsOfClass(hSession, cls, handles, &found) != KEY_OK) return m_nLastError;
        *total += found;
    }
    return m_nLastError = KEY_OK;
}
