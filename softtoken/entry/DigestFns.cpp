// Message digests, single and multi-part, and C_DigestKey.
#include "softtoken/core/Attributes.h"
#include "softtoken/entry/CryptOps.h"

using namespace kst;

extern "C" {

CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    return RunEntry("C_DigestInit", Needs::kInit, [&](Module &m) {
        return StartOp(m, hSession, pMechanism, CK_INVALID_HANDLE, CKF_DIGEST, &Session::digest);
    });
}

CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
               CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    return RunEntry("C_Digest", Needs::kInit, [&](Module &m) {
        return OutputStep(m, hSession, &Session::digest, true, pData, ulDataLen, pDigest,
                          pulDigestLen);
    });
}

CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return RunEntry("C_DigestUpdate", Needs::kInit, [&](Module &m) {
        return AbsorbStep(m, hSession, &Session::digest, pPart, ulPartLen);
    });
}

// Feeds a secret key's value into the digest. A hidden value is refused:
// its digest would let a caller check guesses of it.
CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
    return RunEntry("C_DigestKey", [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!s->digest) return CKR_OPERATION_NOT_INITIALIZED;
        ObjectPtr key = t->Get(hKey);
        if (!key || !t->Visible(*key)) return CKR_KEY_HANDLE_INVALID;
        CK_ULONG cls = 0;
        auto value = key->attrs.find(CKA_VALUE);
        if (!GetUlong(key->attrs, CKA_CLASS, cls) || cls != CKO_SECRET_KEY ||
            value == key->attrs.end() || IsHidden(key->attrs, CKA_VALUE))
            return CKR_KEY_INDIGESTIBLE;
        return AbsorbStep(m, hSession, &Session::digest, value->second.data(),
                          static_cast<CK_ULONG>(value->second.size()));
    });
}

CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    return RunEntry("C_DigestFinal", Needs::kInit, [&](Module &m) {
        return OutputStep(m, hSession, &Session::digest, false, nullptr, 0, pDigest, pulDigestLen);
    });
}

}  // extern "C"
