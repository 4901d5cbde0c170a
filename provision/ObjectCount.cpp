// Object searches and counts of the layer: one search asks for at most the
// room the caller gives, in a single C_FindObjects call.
#include <algorithm>
#include <iterator>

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
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        const CK_ULONG room = *found;
        *found = 0;
        CFindGuard search(*this, hSession, tmpl, count, CFindGuard::EndAlways);
        if (search.InitResult() != CKR_OK) {
            return LAYER_ERR_NOT_FOUND;
        }
        CK_ULONG got = 0;
        CK_RV rv = search.Next(handles, room, &got);
        if (rv != CKR_OK) {
            return LAYER_ERR_NOT_FOUND;
        }
        // A module never reports more handles than it was given room for.
        *found = std::min(got, room);
        return KEY_OK;
    });
}

int CPkcs11Layer::CountObjectsOfClass(CK_SESSION_HANDLE hSession, CK_OBJECT_CLASS cls,
                                      CK_OBJECT_HANDLE *handles, CK_ULONG *found) {
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
    };
    return FindTokenObjects(hSession, tmpl, std::size(tmpl), handles, found);
}

int CPkcs11Layer::CountTokenObjects(CK_SESSION_HANDLE hSession, CK_ULONG *total) {
    return LayerOp([&]() -> int {
        *total = 0;
        CK_OBJECT_HANDLE handles[kCountRoom];
        for (CK_OBJECT_CLASS cls : kCountedClasses) {
            CK_ULONG found = kCountRoom;
            int counted = CountObjectsOfClass(hSession, cls, handles, &found);
            if (counted != KEY_OK) return counted;
            *total += found;
        }
        return KEY_OK;
    });
}
