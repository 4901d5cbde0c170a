#include "softtoken/mech/Handler.h"

#include "kavocsp11/module_ext.h"
#include "softtoken/core/Attributes.h"

namespace kst {

CK_RV Handler::CheckParams(const CK_MECHANISM &m, CK_FLAGS) const {
    return m.pParameter || m.ulParameterLen ? CKR_MECHANISM_PARAM_INVALID : CKR_OK;
}

CK_RV Handler::CheckKey(const CK_MECHANISM &, const Object &, CK_FLAGS) const {
    return CKR_KEY_TYPE_INCONSISTENT;
}

CK_RV Handler::Init(const CK_MECHANISM &, const ObjectPtr &, CK_FLAGS, OperationPtr &) const {
    return CKR_MECHANISM_INVALID;
}

CK_RV Handler::GenerateSecret(const CK_MECHANISM &, const AttrMap &, CK_KEY_TYPE &, Bytes &) const {
    return CKR_MECHANISM_INVALID;
}

CK_RV Handler::GeneratePair(const CK_MECHANISM &, const AttrMap &, CK_KEY_TYPE &, AttrMap &,
                            AttrMap &) const {
    return CKR_MECHANISM_INVALID;
}

CK_RV Handler::Wrap(const CK_MECHANISM &, const Object &, const Bytes &, unsigned char *,
                    CK_ULONG *) const {
    return CKR_MECHANISM_INVALID;
}

CK_RV Handler::Unwrap(const CK_MECHANISM &, const Object &, const unsigned char *, size_t,
                      Bytes &) const {
    return CKR_MECHANISM_INVALID;
}

CK_ULONG KeyClass(const Object &key) {
    CK_ULONG v = CK_UNAVAILABLE_INFORMATION;
    GetUlong(key.attrs, CKA_CLASS, v);
    return v;
}

CK_ULONG KeyType(const Object &key) {
    CK_ULONG v = CK_UNAVAILABLE_INFORMATION;
    GetUlong(key.attrs, CKA_KEY_TYPE, v);
    return v;
}

const Bytes &KeyValue(const Object &key) {
    static const Bytes kNone;
    auto it = key.attrs.find(CKA_VALUE);
    return it == key.attrs.end() ? kNone : it->second;
}

size_t FixedKeyLength(CK_KEY_TYPE type) {
    switch (type) {
        case CKK_DES:
            return 8;
        case CKK_DES2:
            return 16;
        case CKK_DES3:
            return 24;
        case CKK_KAVO_SSF:
            return 16;
        default:
            return 0;
    }
}

bool SecretLengthFits(CK_KEY_TYPE type, size_t len) {
    if (size_t fixed = FixedKeyLength(type)) return len == fixed;
    if (type == CKK_AES) return len == 16 || len == 24 || len == 32;
    if (type == CKK_GENERIC_SECRET) return len > 0;
    return false;
}

CK_RV CheckSecretKey(const Object &key, std::initializer_list<CK_KEY_TYPE> types) {
    if (KeyClass(key) != CKO_SECRET_KEY) return CKR_KEY_TYPE_INCONSISTENT;
    CK_ULONG type = KeyType(key);
    for (CK_KEY_TYPE t : types) {
        if (t != type) continue;
        return SecretLengthFits(type, KeyValue(key).size()) ? CKR_OK : CKR_KEY_SIZE_RANGE;
    }
    return CKR_KEY_TYPE_INCONSISTENT;
}

}  // namespace kst
