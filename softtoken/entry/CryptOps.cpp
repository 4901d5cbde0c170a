#include "softtoken/entry/CryptOps.h"

#include "softtoken/core/Attributes.h"
#include "softtoken/core/Mechanisms.h"
#include "softtoken/crypto/SymCipher.h"

namespace kst {

namespace {

CK_ATTRIBUTE_TYPE PermitOf(CK_FLAGS use) {
    switch (use) {
        case CKF_ENCRYPT:
            return CKA_ENCRYPT;
        case CKF_DECRYPT:
            return CKA_DECRYPT;
        case CKF_SIGN:
            return CKA_SIGN;
        default:
            return CKA_VERIFY;
    }
}

CK_RV CheckKey(const Object &key, CK_MECHANISM_TYPE mech, CK_FLAGS use) {
    CK_ULONG cls = 0, type = 0;
    GetUlong(key.attrs, CKA_CLASS, cls);
    GetUlong(key.attrs, CKA_KEY_TYPE, type);
    if (mech == CKM_RSA_PKCS) {
        bool wantPrivate = use == CKF_DECRYPT || use == CKF_SIGN;
        if (type != CKK_RSA || cls != (wantPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY))
            return CKR_KEY_TYPE_INCONSISTENT;
    } else if (cls != CKO_SECRET_KEY || !SymKeyFits(mech, type)) {
        return CKR_KEY_TYPE_INCONSISTENT;
    }
    if (!GetBool(key.attrs, PermitOf(use), false)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (mech == CKM_RSA_PKCS && !key.rsa) {
        CK_RV rv = RsaKey::FromAttrs(key.attrs, cls == CKO_PRIVATE_KEY, key.rsa);
        if (rv != CKR_OK) return CKR_KEY_TYPE_INCONSISTENT;
    }
    return CKR_OK;
}

}  // namespace

CK_RV StartOp(Module &m, CK_SESSION_HANDLE h, CK_MECHANISM_PTR mech, CK_OBJECT_HANDLE key,
              CK_FLAGS use, OpSlot slot) {
    Session *s = nullptr;
    Token *t = nullptr;
    CK_RV rv = m.GetSession(h, s, t);
    if (rv != CKR_OK) return rv;
    if (s->*slot) return CKR_OPERATION_ACTIVE;
    if (!mech) return CKR_ARGUMENTS_BAD;
    if (!MechanismAllows(t->row.token, mech->mechanism, use)) return CKR_MECHANISM_INVALID;
    if (mech->pParameter || mech->ulParameterLen) return CKR_MECHANISM_PARAM_INVALID;
    ObjectPtr o = t->Get(key);
    if (!o || !t->Visible(*o)) return CKR_KEY_HANDLE_INVALID;
    rv = CheckKey(*o, mech->mechanism, use);
    if (rv != CKR_OK) return rv;
    auto op = std::make_unique<CryptOp>();
    op->mech = mech->mechanism;
    op->key = o;
    s->*slot = std::move(op);
    return CKR_OK;
}

CK_RV ActiveOp(Module &m, CK_SESSION_HANDLE h, OpSlot slot, Session *&s, CryptOp *&op) {
    Token *t = nullptr;
    CK_RV rv = m.GetSession(h, s, t);
    if (rv != CKR_OK) return rv;
    op = (s->*slot).get();
    return op ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

}  // namespace kst
