// Wrapping and unwrapping of secret keys with the table's wrap mechanisms
// (AES key wrap, RSA OAEP, RSA PKCS#1 v1.5). Only an extractable key
// leaves the token, and an unwrapped key is never local.
#include "softtoken/core/Attributes.h"
#include "softtoken/core/Mechanisms.h"
#include "softtoken/core/ObjectWrite.h"
#include "softtoken/entry/Entry.h"

using namespace kst;

namespace {

// The key errors of a wrapping or unwrapping key have names of their own.
CK_RV WrappingKeyError(CK_RV rv, bool wrap) {
    if (rv == CKR_KEY_TYPE_INCONSISTENT)
        return wrap ? CKR_WRAPPING_KEY_TYPE_INCONSISTENT : CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT;
    if (rv == CKR_KEY_SIZE_RANGE)
        return wrap ? CKR_WRAPPING_KEY_SIZE_RANGE : CKR_UNWRAPPING_KEY_SIZE_RANGE;
    return rv;
}

// Looks up the mechanism and the key that wraps (use CKF_WRAP) or unwraps.
CK_RV StartWrap(Module &m, CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key,
                CK_FLAGS use, Session *&s, Token *&t, const Handler *&handler, ObjectPtr &o) {
    CK_RV rv = m.GetSession(h, s, t);
    if (rv != CKR_OK) return rv;
    if (!mech) return CKR_ARGUMENTS_BAD;
    const MechanismRow *row = MechanismFor(t->row.token, mech->mechanism, use);
    if (!row) return CKR_MECHANISM_INVALID;
    handler = &row->handler();
    rv = handler->CheckParams(*mech, use);
    if (rv != CKR_OK) return rv;
    bool wrap = use == CKF_WRAP;
    o = t->Get(key);
    if (!o || !t->Visible(*o))
        return wrap ? CKR_WRAPPING_KEY_HANDLE_INVALID : CKR_UNWRAPPING_KEY_HANDLE_INVALID;
    rv = handler->CheckKey(*mech, *o, use);
    if (rv != CKR_OK) return WrappingKeyError(rv, wrap);
    if (!GetBool(o->attrs, wrap ? CKA_WRAP : CKA_UNWRAP, false))
        return CKR_KEY_FUNCTION_NOT_PERMITTED;
    return CKR_OK;
}

}  // namespace

extern "C" {

CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey,
                CK_ULONG_PTR pulWrappedKeyLen) {
    return RunEntry("C_WrapKey", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        const Handler *handler = nullptr;
        ObjectPtr wrapping;
        CK_RV rv =
            StartWrap(m, hSession, pMechanism, hWrappingKey, CKF_WRAP, s, t, handler, wrapping);
        if (rv != CKR_OK) return rv;
        if (!pulWrappedKeyLen) return CKR_ARGUMENTS_BAD;
        ObjectPtr key = t->Get(hKey);
        if (!key || !t->Visible(*key)) return CKR_KEY_HANDLE_INVALID;
        CK_ULONG cls = 0;
        auto value = key->attrs.find(CKA_VALUE);
        if (!GetUlong(key->attrs, CKA_CLASS, cls) || cls != CKO_SECRET_KEY ||
            value == key->attrs.end())
            return CKR_KEY_NOT_WRAPPABLE;
        if (!GetBool(key->attrs, CKA_EXTRACTABLE, true)) return CKR_KEY_UNEXTRACTABLE;
        if (GetBool(key->attrs, CKA_WRAP_WITH_TRUSTED, false) &&
            !GetBool(wrapping->attrs, CKA_TRUSTED, false))
            return CKR_KEY_NOT_WRAPPABLE;
        return handler->Wrap(*pMechanism, *wrapping, value->second, pWrappedKey, pulWrappedKeyLen);
    });
}

CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                  CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                  CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount,
                  CK_OBJECT_HANDLE_PTR phKey) {
    return RunEntry("C_UnwrapKey", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        const Handler *handler = nullptr;
        ObjectPtr unwrapping;
        CK_RV rv = StartWrap(m, hSession, pMechanism, hUnwrappingKey, CKF_UNWRAP, s, t, handler,
                             unwrapping);
        if (rv != CKR_OK) return rv;
        if ((!pWrappedKey && ulWrappedKeyLen) || !phKey) return CKR_ARGUMENTS_BAD;
        AttrMap attrs;
        rv = ReadTemplate(pTemplate, ulAttributeCount, attrs);
        if (rv != CKR_OK) return rv;
        CK_ULONG cls = 0, type = 0;
        if (!GetUlong(attrs, CKA_CLASS, cls) || !GetUlong(attrs, CKA_KEY_TYPE, type))
            return CKR_TEMPLATE_INCOMPLETE;
        // Secret keys only; the value is what the wrapped bytes hold.
        if (cls != CKO_SECRET_KEY || attrs.count(CKA_VALUE)) return CKR_TEMPLATE_INCONSISTENT;
        rv = CheckWriteAccess(*s, *t, GetBool(attrs, CKA_TOKEN, false),
                              GetBool(attrs, CKA_PRIVATE, true));
        if (rv == CKR_OK) rv = CheckTrustedFlag(*t, attrs);
        if (rv != CKR_OK) return rv;
        Bytes value;
        rv = handler->Unwrap(*pMechanism, *unwrapping, pWrappedKey, ulWrappedKeyLen, value);
        if (rv != CKR_OK) return rv;
        if (!SecretLengthFits(type, value.size())) {
            Wipe(value);
            return CKR_WRAPPED_KEY_INVALID;
        }
        attrs[CKA_VALUE] = std::move(value);
        rv = CompleteNewObject(attrs, false);
        if (rv != CKR_OK) return rv;
        return AddObject(m, *t, *s, std::move(attrs), *phKey);
    });
}

}  // extern "C"
