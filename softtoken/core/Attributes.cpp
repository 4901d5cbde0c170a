#include "softtoken/core/Attributes.h"

#include <cstring>

#include "kavocsp11/module_ext.h"
#include "softtoken/crypto/EcKey.h"
#include "softtoken/crypto/RsaKey.h"
#include "softtoken/mech/Handler.h"

namespace kst {

namespace {

enum Kind { kBytes, kBool, kUlong };
enum Flag : unsigned {
    kFixed = 1,    // never changes after creation
    kSecret = 2,   // key material of private and secret keys
    kRefused = 4,  // not supported: refused in any template that makes or changes
};

struct Rule {
    CK_ATTRIBUTE_TYPE type;
    Kind kind;
    unsigned flags;
};

const Rule kRules[] = {
    {CKA_CLASS, kUlong, kFixed},
    {CKA_TOKEN, kBool, kFixed},
    {CKA_PRIVATE, kBool, kFixed},
    {CKA_MODIFIABLE, kBool, kFixed},
    {CKA_COPYABLE, kBool, kFixed},
    {CKA_DESTROYABLE, kBool, 0},
    {CKA_KEY_TYPE, kUlong, kFixed},
    {CKA_CERTIFICATE_TYPE, kUlong, kFixed},
    {CKA_VALUE_LEN, kUlong, kFixed},
    {CKA_MODULUS_BITS, kUlong, kFixed},
    {CKA_MODULUS, kBytes, kFixed},
    {CKA_PUBLIC_EXPONENT, kBytes, kFixed},
    {CKA_PRIVATE_EXPONENT, kBytes, kFixed | kSecret},
    {CKA_PRIME_1, kBytes, kFixed | kSecret},
    {CKA_PRIME_2, kBytes, kFixed | kSecret},
    {CKA_EXPONENT_1, kBytes, kFixed | kSecret},
    {CKA_EXPONENT_2, kBytes, kFixed | kSecret},
    {CKA_COEFFICIENT, kBytes, kFixed | kSecret},
    {CKA_EC_PARAMS, kBytes, kFixed},
    {CKA_EC_POINT, kBytes, kFixed},
    {CKA_SENSITIVE, kBool, 0},
    {CKA_EXTRACTABLE, kBool, 0},
    {CKA_ENCRYPT, kBool, 0},
    {CKA_DECRYPT, kBool, 0},
    {CKA_SIGN, kBool, 0},
    {CKA_VERIFY, kBool, 0},
    {CKA_SIGN_RECOVER, kBool, 0},
    {CKA_VERIFY_RECOVER, kBool, 0},
    {CKA_WRAP, kBool, 0},
    {CKA_UNWRAP, kBool, 0},
    {CKA_DERIVE, kBool, 0},
    {CKA_TRUSTED, kBool, 0},
    {CKA_WRAP_WITH_TRUSTED, kBool, 0},
    {CKA_ALWAYS_AUTHENTICATE, kBool, 0},
    {CKA_LOCAL, kBool, kFixed},
    {CKA_KEY_GEN_MECHANISM, kUlong, kFixed},
    {CKA_ALWAYS_SENSITIVE, kBool, kFixed},
    {CKA_NEVER_EXTRACTABLE, kBool, kFixed},
    // Templates inside a key would have to be kept and applied to every key
    // it wraps, unwraps or derives; the token offers none of that, so a
    // template naming them is refused rather than kept and ignored.
    {CKA_WRAP_TEMPLATE, kBytes, kRefused},
    {CKA_UNWRAP_TEMPLATE, kBytes, kRefused},
    {CKA_DERIVE_TEMPLATE, kBytes, kRefused},
};

const Rule *RuleOf(CK_ATTRIBUTE_TYPE t) {
    for (const Rule &r : kRules)
        if (r.type == t) return &r;
    return nullptr;
}

CK_OBJECT_CLASS ClassOf(const AttrMap &a) {
    CK_ULONG c = CK_UNAVAILABLE_INFORMATION;
    GetUlong(a, CKA_CLASS, c);
    return c;
}

bool IsKeyClass(CK_OBJECT_CLASS c) {
    return c == CKO_PUBLIC_KEY || c == CKO_PRIVATE_KEY || c == CKO_SECRET_KEY;
}

void Default(AttrMap &a, CK_ATTRIBUTE_TYPE t, bool v) {
    if (a.find(t) == a.end()) SetBool(a, t, v);
}

CK_RV CompleteRsa(AttrMap &a, bool isPrivate) {
    std::shared_ptr<RsaKey> key;
    CK_RV rv = RsaKey::FromAttrs(a, isPrivate, key);
    if (rv != CKR_OK) return rv;
    CK_ULONG bits = static_cast<CK_ULONG>(key->ModulusBytes() * 8);
    auto it = a.find(CKA_MODULUS);
    size_t lead = 0;
    while (lead < it->second.size() && it->second[lead] == 0) ++lead;
    if (lead < it->second.size()) {
        unsigned top = it->second[lead];
        bits = static_cast<CK_ULONG>((it->second.size() - lead - 1) * 8);
        while (top) {
            ++bits;
            top >>= 1;
        }
    }
    SetUlong(a, CKA_MODULUS_BITS, bits);
    return CKR_OK;
}

// An EC key on a curve the token has, with a point on it or a private
// value in range.
CK_RV CompleteEc(AttrMap &a, bool isPrivate) {
    std::shared_ptr<EcKey> key;
    return EcKey::FromAttrs(a, isPrivate, key);
}

CK_RV CompletePair(AttrMap &a, CK_ULONG keyType, bool isPrivate) {
    if (keyType == CKK_RSA) return CompleteRsa(a, isPrivate);
    if (keyType == CKK_EC) return CompleteEc(a, isPrivate);
    return CKR_ATTRIBUTE_VALUE_INVALID;
}

CK_RV CompleteSecret(AttrMap &a) {
    CK_ULONG type = 0;
    if (!GetUlong(a, CKA_KEY_TYPE, type)) return CKR_TEMPLATE_INCOMPLETE;
    auto v = a.find(CKA_VALUE);
    if (v == a.end()) return CKR_TEMPLATE_INCOMPLETE;
    if (!SecretLengthFits(type, v->second.size())) return CKR_ATTRIBUTE_VALUE_INVALID;
    CK_ULONG len = 0;
    if (GetUlong(a, CKA_VALUE_LEN, len) && len != v->second.size())
        return CKR_ATTRIBUTE_VALUE_INVALID;
    SetUlong(a, CKA_VALUE_LEN, static_cast<CK_ULONG>(v->second.size()));
    return CKR_OK;
}

}  // namespace

Bytes UlongBytes(CK_ULONG v) {
    Bytes b(sizeof(CK_ULONG));
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

bool GetBool(const AttrMap &a, CK_ATTRIBUTE_TYPE t, bool dflt) {
    auto it = a.find(t);
    if (it == a.end() || it->second.size() != 1) return dflt;
    return it->second[0] != CK_FALSE;
}

bool GetUlong(const AttrMap &a, CK_ATTRIBUTE_TYPE t, CK_ULONG &out) {
    auto it = a.find(t);
    if (it == a.end() || it->second.size() != sizeof(CK_ULONG)) return false;
    std::memcpy(&out, it->second.data(), sizeof out);
    return true;
}

void SetBool(AttrMap &a, CK_ATTRIBUTE_TYPE t, bool v) {
    a[t] = Bytes{static_cast<unsigned char>(v ? CK_TRUE : CK_FALSE)};
}

void SetUlong(AttrMap &a, CK_ATTRIBUTE_TYPE t, CK_ULONG v) { a[t] = UlongBytes(v); }

CK_RV ReadTemplate(const CK_ATTRIBUTE *tmpl, CK_ULONG n, AttrMap &out, bool checkWidths) {
    out.clear();
    if (n == 0) return CKR_OK;
    if (!tmpl || n > kMaxTemplate) return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < n; ++i) {
        const CK_ATTRIBUTE &a = tmpl[i];
        if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION || a.ulValueLen > kMaxValueLen)
            return CKR_ATTRIBUTE_VALUE_INVALID;
        if (!a.pValue && a.ulValueLen) return CKR_ARGUMENTS_BAD;
        const unsigned char *p = static_cast<const unsigned char *>(a.pValue);
        Bytes v(p, p + (p ? a.ulValueLen : 0));
        const Rule *r = checkWidths ? RuleOf(a.type) : nullptr;
        if (r) {
            if (r->flags & kRefused) return CKR_ATTRIBUTE_TYPE_INVALID;
            if (r->kind == kBool && v.size() != 1) return CKR_ATTRIBUTE_VALUE_INVALID;
            if (r->kind == kUlong && v.size() != sizeof(CK_ULONG))
                return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        auto prev = out.find(a.type);
        if (prev != out.end() && prev->second != v) return CKR_TEMPLATE_INCONSISTENT;
        out[a.type] = std::move(v);
    }
    return CKR_OK;
}

CK_RV CompleteNewObject(AttrMap &a, bool generated) {
    if (a.find(CKA_CLASS) == a.end()) return CKR_TEMPLATE_INCOMPLETE;
    CK_OBJECT_CLASS cls = ClassOf(a);
    bool vendor = cls >= CKO_VENDOR_DEFINED;
    if (!vendor && cls != CKO_DATA && cls != CKO_CERTIFICATE && !IsKeyClass(cls))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    bool secretish = cls == CKO_PRIVATE_KEY || cls == CKO_SECRET_KEY;
    Default(a, CKA_TOKEN, false);
    Default(a, CKA_PRIVATE, secretish);
    Default(a, CKA_MODIFIABLE, true);
    Default(a, CKA_COPYABLE, true);
    Default(a, CKA_DESTROYABLE, true);
    if (cls == CKO_DATA && a.find(CKA_VALUE) == a.end()) a[CKA_VALUE] = Bytes();
    if (!IsKeyClass(cls)) return CKR_OK;

    CK_ULONG keyType = 0;
    if (!GetUlong(a, CKA_KEY_TYPE, keyType)) return CKR_TEMPLATE_INCOMPLETE;
    if (!generated && a.find(CKA_LOCAL) != a.end() && GetBool(a, CKA_LOCAL, false))
        return CKR_ATTRIBUTE_READ_ONLY;
    SetBool(a, CKA_LOCAL, generated);
    // Key generation names its mechanism afterwards; an imported key has none.
    SetUlong(a, CKA_KEY_GEN_MECHANISM, CK_UNAVAILABLE_INFORMATION);
    Default(a, CKA_DERIVE, false);
    CK_RV rv = CKR_OK;
    if (cls == CKO_PUBLIC_KEY) {
        Default(a, CKA_ENCRYPT, keyType == CKK_RSA);
        Default(a, CKA_VERIFY, true);
        Default(a, CKA_WRAP, false);
        rv = CompletePair(a, keyType, false);
    } else {
        Default(a, CKA_SENSITIVE, cls == CKO_PRIVATE_KEY);
        Default(a, CKA_EXTRACTABLE, cls == CKO_SECRET_KEY);
        Default(a, CKA_DECRYPT, keyType != CKK_EC);
        Default(a, CKA_UNWRAP, false);
        // The key's history: only a key made here can have been hidden from
        // the start. A template may name the true value, no other.
        bool always = generated && GetBool(a, CKA_SENSITIVE, false);
        bool never = generated && !GetBool(a, CKA_EXTRACTABLE, true);
        if (GetBool(a, CKA_ALWAYS_SENSITIVE, always) != always ||
            GetBool(a, CKA_NEVER_EXTRACTABLE, never) != never)
            return CKR_ATTRIBUTE_READ_ONLY;
        SetBool(a, CKA_ALWAYS_SENSITIVE, always);
        SetBool(a, CKA_NEVER_EXTRACTABLE, never);
        if (cls == CKO_PRIVATE_KEY) {
            Default(a, CKA_SIGN, true);
            Default(a, CKA_ALWAYS_AUTHENTICATE, false);
            rv = CompletePair(a, keyType, true);
        } else {
            Default(a, CKA_ENCRYPT, true);
            Default(a, CKA_WRAP, false);
            rv = CompleteSecret(a);
        }
    }
    return rv;
}

bool KeepsSecrets(const AttrMap &obj) {
    CK_OBJECT_CLASS cls = ClassOf(obj);
    if (cls != CKO_PRIVATE_KEY && cls != CKO_SECRET_KEY) return false;
    return GetBool(obj, CKA_SENSITIVE, false) || !GetBool(obj, CKA_EXTRACTABLE, true);
}

bool IsHidden(const AttrMap &obj, CK_ATTRIBUTE_TYPE t) {
    CK_OBJECT_CLASS cls = ClassOf(obj);
    bool secret = false;
    if (cls == CKO_PRIVATE_KEY) {
        const Rule *r = RuleOf(t);
        // CKA_VALUE is an EC key's private value.
        secret = (r && (r->flags & kSecret)) || t == CKA_VALUE;
    } else if (cls == CKO_SECRET_KEY) {
        secret = t == CKA_VALUE;
    }
    return secret && KeepsSecrets(obj);
}

CK_RV CheckChange(const AttrMap &obj, CK_ATTRIBUTE_TYPE t, const Bytes &v) {
    if (!GetBool(obj, CKA_MODIFIABLE, true)) return CKR_ATTRIBUTE_READ_ONLY;
    CK_OBJECT_CLASS cls = ClassOf(obj);
    const Rule *r = RuleOf(t);
    if (r && (r->flags & kFixed)) return CKR_ATTRIBUTE_READ_ONLY;
    if (IsKeyClass(cls) && t == CKA_VALUE) return CKR_ATTRIBUTE_READ_ONLY;
    if (cls == CKO_CERTIFICATE && t == CKA_VALUE) return CKR_ATTRIBUTE_READ_ONLY;
    // Sensitivity only ever grows: a revealed key cannot be unrevealed,
    // and a hidden one must stay hidden.
    if (t == CKA_SENSITIVE && GetBool(obj, CKA_SENSITIVE, false) && v[0] == CK_FALSE)
        return CKR_ATTRIBUTE_READ_ONLY;
    if (t == CKA_EXTRACTABLE && !GetBool(obj, CKA_EXTRACTABLE, true) && v[0] != CK_FALSE)
        return CKR_ATTRIBUTE_READ_ONLY;
    // A key bound to trusted wrapping keys stays bound.
    if (t == CKA_WRAP_WITH_TRUSTED && GetBool(obj, CKA_WRAP_WITH_TRUSTED, false) &&
        v[0] == CK_FALSE)
        return CKR_ATTRIBUTE_READ_ONLY;
    return CKR_OK;
}

CK_RV ApplyChanges(const AttrMap &obj, const AttrMap &changes, bool copying, AttrMap &out) {
    out = obj;
    for (const auto &c : changes) {
        // Refusals that do not depend on the value come before the skip of
        // unchanged values: a hidden attribute is refused whatever the
        // caller guesses it to be, and a copy of a key that keeps secrets
        // stays private, so its value is never stored in the clear.
        if (IsHidden(obj, c.first)) return CKR_ATTRIBUTE_READ_ONLY;
        if (copying && c.first == CKA_PRIVATE && c.second[0] == CK_FALSE && KeepsSecrets(obj) &&
            GetBool(obj, CKA_PRIVATE, false))
            return CKR_ATTRIBUTE_READ_ONLY;
        auto it = out.find(c.first);
        if (it != out.end() && it->second == c.second) continue;
        bool copyFlag = copying && (c.first == CKA_TOKEN || c.first == CKA_PRIVATE ||
                                    c.first == CKA_MODIFIABLE);
        if (copying && c.first == CKA_COPYABLE) {
            // A copy may be made uncopyable, never the reverse.
            if (c.second[0] != CK_FALSE) return CKR_ATTRIBUTE_READ_ONLY;
        } else if (!copyFlag) {
            CK_RV rv = CheckChange(obj, c.first, c.second);
            if (rv != CKR_OK) return rv;
        }
        out[c.first] = c.second;
    }
    return CKR_OK;
}

CK_ULONG ObjectSize(const AttrMap &attrs) {
    CK_ULONG n = 16;
    for (const auto &a : attrs) n += static_cast<CK_ULONG>(12 + a.second.size());
    return n;
}

}  // namespace kst
