#include "softtoken/entry/CryptOps.h"

#include "softtoken/core/Attributes.h"
#include "softtoken/core/Mechanisms.h"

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

CK_RV LenError(OpSlot slot) {
    return slot == &Session::decrypt ? CKR_ENCRYPTED_DATA_LEN_RANGE : CKR_DATA_LEN_RANGE;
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
    const MechanismRow *row = MechanismFor(t->row.token, mech->mechanism, use);
    if (!row) return CKR_MECHANISM_INVALID;
    const Handler &handler = row->handler();
    rv = handler.CheckParams(*mech, use);
    if (rv != CKR_OK) return rv;
    ObjectPtr o;
    if (use != CKF_DIGEST) {
        o = t->Get(key);
        if (!o || !t->Visible(*o)) return CKR_KEY_HANDLE_INVALID;
        rv = handler.CheckKey(*mech, *o, use);
        if (rv != CKR_OK) return rv;
        if (!GetBool(o->attrs, PermitOf(use), false)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    }
    OperationPtr op;
    rv = handler.Init(*mech, o, use, op);
    if (rv != CKR_OK) return rv;
    op->mech = mech->mechanism;
    op->key = std::move(o);
    s->*slot = std::move(op);
    return CKR_OK;
}

CK_RV ActiveOp(Module &m, CK_SESSION_HANDLE h, OpSlot slot, Session *&s, Operation *&op) {
    Token *t = nullptr;
    CK_RV rv = m.GetSession(h, s, t);
    if (rv != CKR_OK) return rv;
    op = (s->*slot).get();
    return op ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

CK_RV OutputStep(Module &m, CK_SESSION_HANDLE h, OpSlot slot, bool once, const unsigned char *in,
                 CK_ULONG inLen, unsigned char *out, CK_ULONG *outLen) {
    Session *s = nullptr;
    Operation *op = nullptr;
    CK_RV rv = ActiveOp(m, h, slot, s, op);
    if (rv != CKR_OK) return rv;
    if ((once && !in && inLen) || !outLen) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (once && op->multiPart) {
        rv = CKR_OPERATION_ACTIVE;  // a single-part call ends the parts begun too
    } else if (once && inLen > kMaxDataLen) {
        rv = LenError(slot);
    } else {
        rv = once ? op->Once(in, inLen, out, outLen) : op->Final(out, outLen);
        if (KeepsOperation(rv, out)) return rv;
    }
    (s->*slot).reset();
    return rv;
}

CK_RV UpdateStep(Module &m, CK_SESSION_HANDLE h, OpSlot slot, const unsigned char *in,
                 CK_ULONG inLen, unsigned char *out, CK_ULONG *outLen) {
    Session *s = nullptr;
    Operation *op = nullptr;
    CK_RV rv = ActiveOp(m, h, slot, s, op);
    if (rv != CKR_OK) return rv;
    if ((!in && inLen) || !outLen) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (inLen > kMaxDataLen) {
        rv = LenError(slot);
    } else {
        op->multiPart = true;
        rv = op->Update(in, inLen, out, outLen);
        if (rv == CKR_OK || rv == CKR_BUFFER_TOO_SMALL) return rv;
    }
    (s->*slot).reset();
    return rv;
}

CK_RV AbsorbStep(Module &m, CK_SESSION_HANDLE h, OpSlot slot, const unsigned char *in,
                 CK_ULONG inLen) {
    Session *s = nullptr;
    Operation *op = nullptr;
    CK_RV rv = ActiveOp(m, h, slot, s, op);
    if (rv != CKR_OK) return rv;
    if (!in && inLen) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (inLen > kMaxDataLen) {
        rv = CKR_DATA_LEN_RANGE;
    } else {
        op->multiPart = true;
        rv = op->Absorb(in, inLen);
        if (rv == CKR_OK) return rv;
    }
    (s->*slot).reset();
    return rv;
}

}  // namespace kst
