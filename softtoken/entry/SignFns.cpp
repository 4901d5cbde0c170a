// Single-part RSA PKCS#1 v1.5 signatures and their verification.
#include "softtoken/entry/CryptOps.h"

using namespace kst;

extern "C" {

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return RunEntry("C_SignInit", [&](Module &m) {
        return StartOp(m, hSession, pMechanism, hKey, CKF_SIGN, &Session::sign);
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
             CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return RunEntry("C_Sign", Needs::kInit, [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        CryptOp *op = nullptr;
        CK_RV rv = ActiveOp(m, hSession, &Session::sign, s, op);
        if (rv != CKR_OK) return rv;
        const RsaKey &key = *op->key->rsa;
        bool proceed = false;
        if ((!pData && ulDataLen) || !pulSignatureLen) {
            rv = CKR_ARGUMENTS_BAD;
        } else if (ulDataLen > key.ModulusBytes() - 11) {
            rv = CKR_DATA_LEN_RANGE;
        } else {
            rv = CheckOutput(pSignature, pulSignatureLen, key.ModulusBytes(), proceed);
            if (!proceed) return rv;  // length query or short buffer: still active
            size_t n = 0;
            rv = key.Sign(pData, ulDataLen, pSignature, n);
            if (rv == CKR_OK) *pulSignatureLen = static_cast<CK_ULONG>(n);
        }
        s->sign.reset();
        return rv;
    });
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return RunEntry("C_VerifyInit", [&](Module &m) {
        return StartOp(m, hSession, pMechanism, hKey, CKF_VERIFY, &Session::verify);
    });
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
               CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return RunEntry("C_Verify", Needs::kInit, [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        CryptOp *op = nullptr;
        CK_RV rv = ActiveOp(m, hSession, &Session::verify, s, op);
        if (rv != CKR_OK) return rv;
        if ((!pData && ulDataLen) || (!pSignature && ulSignatureLen))
            rv = CKR_ARGUMENTS_BAD;
        else if (ulDataLen > kMaxDataLen)
            rv = CKR_DATA_LEN_RANGE;
        else
            rv = op->key->rsa->Verify(pData, ulDataLen, pSignature, ulSignatureLen);
        s->verify.reset();
        return rv;
    });
}

}  // extern "C"
