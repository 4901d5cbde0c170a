// Key and key pair generation, and random numbers.
#include "kavocsp11/module_ext.h"
#include "softtoken/core/Attributes.h"
#include "softtoken/core/Mechanisms.h"
#include "softtoken/core/ObjectWrite.h"
#include "softtoken/entry/Entry.h"

using namespace kst;

namespace {

// A generation template may name the class and key type, but only as the
// mechanism makes them, and never the key material.
CK_RV CheckGenTemplate(const AttrMap &a, CK_OBJECT_CLASS cls, CK_KEY_TYPE type) {
    CK_ULONG v = 0;
    if (a.find(CKA_CLASS) != a.end() && (!GetUlong(a, CKA_CLASS, v) || v != cls))
        return CKR_TEMPLATE_INCONSISTENT;
    if (a.find(CKA_KEY_TYPE) != a.end() && (!GetUlong(a, CKA_KEY_TYPE, v) || v != type))
        return CKR_TEMPLATE_INCONSISTENT;
    static const CK_ATTRIBUTE_TYPE kMaterial[] = {
        CKA_VALUE,      CKA_MODULUS,    CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
        CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT,      CKA_EC_POINT};
    for (CK_ATTRIBUTE_TYPE t : kMaterial)
        if (a.find(t) != a.end()) return CKR_TEMPLATE_INCONSISTENT;
    return CKR_OK;
}

}  // namespace

extern "C" {

CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    return RunEntry("C_GenerateKey", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!pMechanism || !phKey) return CKR_ARGUMENTS_BAD;
        const MechanismRow *row = MechanismFor(t->row.token, pMechanism->mechanism, CKF_GENERATE);
        if (!row) return CKR_MECHANISM_INVALID;
        const Handler &handler = row->handler();
        rv = handler.CheckParams(*pMechanism, CKF_GENERATE);
        if (rv != CKR_OK) return rv;
        AttrMap attrs;
        rv = ReadTemplate(pTemplate, ulCount, attrs);
        if (rv != CKR_OK) return rv;
        rv = CheckWriteAccess(*s, *t, GetBool(attrs, CKA_TOKEN, false),
                              GetBool(attrs, CKA_PRIVATE, true));
        if (rv == CKR_OK) rv = CheckTrustedFlag(*t, attrs);
        if (rv != CKR_OK) return rv;
        CK_KEY_TYPE type = 0;
        Bytes value;
        rv = handler.GenerateSecret(*pMechanism, attrs, type, value);
        if (rv != CKR_OK) return rv;
        rv = CheckGenTemplate(attrs, CKO_SECRET_KEY, type);
        if (rv != CKR_OK) return rv;
        attrs.erase(CKA_VALUE_LEN);  // set from the value
        SetUlong(attrs, CKA_CLASS, CKO_SECRET_KEY);
        SetUlong(attrs, CKA_KEY_TYPE, type);
        attrs[CKA_VALUE] = std::move(value);
        rv = CompleteNewObject(attrs, true);
        SetUlong(attrs, CKA_KEY_GEN_MECHANISM, pMechanism->mechanism);
        if (rv != CKR_OK) return rv;
        return AddObject(m, *t, *s, std::move(attrs), *phKey);
    });
}

CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                        CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                        CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                        CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    return RunEntry("C_GenerateKeyPair", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!pMechanism || !phPublicKey || !phPrivateKey) return CKR_ARGUMENTS_BAD;
        const MechanismRow *row =
            MechanismFor(t->row.token, pMechanism->mechanism, CKF_GENERATE_KEY_PAIR);
        if (!row) return CKR_MECHANISM_INVALID;
        const Handler &handler = row->handler();
        rv = handler.CheckParams(*pMechanism, CKF_GENERATE_KEY_PAIR);
        if (rv != CKR_OK) return rv;
        AttrMap pub, priv;
        rv = ReadTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount, pub);
        if (rv == CKR_OK) rv = ReadTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, priv);
        if (rv != CKR_OK) return rv;
        rv = CheckWriteAccess(*s, *t, GetBool(pub, CKA_TOKEN, false),
                              GetBool(pub, CKA_PRIVATE, false));
        if (rv == CKR_OK)
            rv = CheckWriteAccess(*s, *t, GetBool(priv, CKA_TOKEN, false),
                                  GetBool(priv, CKA_PRIVATE, true));
        if (rv == CKR_OK) rv = CheckTrustedFlag(*t, pub);
        if (rv == CKR_OK) rv = CheckTrustedFlag(*t, priv);
        if (rv != CKR_OK) return rv;
        CK_KEY_TYPE type = 0;
        AttrMap pubParts, privParts;
        rv = handler.GeneratePair(*pMechanism, pub, type, pubParts, privParts);
        if (rv != CKR_OK) return rv;
        rv = CheckGenTemplate(pub, CKO_PUBLIC_KEY, type);
        if (rv == CKR_OK) rv = CheckGenTemplate(priv, CKO_PRIVATE_KEY, type);
        if (rv != CKR_OK) return rv;
        for (auto &p : pubParts) pub[p.first] = p.second;
        for (auto &p : privParts) priv[p.first] = p.second;
        pub.erase(CKA_MODULUS_BITS);  // set from the modulus
        SetUlong(pub, CKA_CLASS, CKO_PUBLIC_KEY);
        SetUlong(pub, CKA_KEY_TYPE, type);
        SetUlong(priv, CKA_CLASS, CKO_PRIVATE_KEY);
        SetUlong(priv, CKA_KEY_TYPE, type);
        rv = CompleteNewObject(pub, true);
        if (rv == CKR_OK) rv = CompleteNewObject(priv, true);
        if (rv != CKR_OK) return rv;
        SetUlong(pub, CKA_KEY_GEN_MECHANISM, pMechanism->mechanism);
        SetUlong(priv, CKA_KEY_GEN_MECHANISM, pMechanism->mechanism);
        std::vector<AttrMap> pair;
        pair.push_back(std::move(pub));
        pair.push_back(std::move(priv));
        std::vector<CK_OBJECT_HANDLE> handles;
        rv = AddObjects(m, *t, *s, std::move(pair), handles);
        if (rv != CKR_OK) return rv;
        CK_OBJECT_HANDLE hPub = handles[0], hPriv = handles[1];
        *phPublicKey = hPub;
        *phPrivateKey = hPriv;
        return CKR_OK;
    });
}

CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
    return RunEntry("C_GenerateRandom", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!pRandomData && ulRandomLen) return CKR_ARGUMENTS_BAD;
        return RandomBytes(pRandomData, ulRandomLen) ? CKR_OK : CKR_FUNCTION_FAILED;
    });
}

}  // extern "C"
