// Signatures and MACs and their verification, single and multi-part.
#include "softtoken/entry/CryptOps.h"

using namespace kst;

namespace {

// Verification always ends the operation, whatever the answer.
CK_RV VerifyStep(Module &m, CK_SESSION_HANDLE h, bool once, const unsigned char *data,
                 CK_ULONG dataLen, const unsigned char *sig, CK_ULONG sigLen) {
    Session *s = nullptr;
    Operation *op = nullptr;
    CK_RV rv = ActiveOp(m, h, &Session::verify, s, op);
    if (rv != CKR_OK) return rv;
    if ((once && !data && dataLen) || (!sig && sigLen))
        rv = CKR_ARGUMENTS_BAD;
    else if (once && op->multiPart)
        rv = CKR_OPERATION_ACTIVE;  // a single-part call ends the parts begun too
    else if (dataLen > kMaxDataLen)
        rv = CKR_DATA_LEN_RANGE;
    else
        rv = once ? op->VerifyOnce(data, dataLen, sig, sigLen) : op->VerifyFinal(sig, sigLen);
    s->verify.reset();
    return rv;
}

}  // namespace

extern "C" {

CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return RunEntry("C_SignInit", [&](Module &m) {
        return StartOp(m, hSession, pMechanism, hKey, CKF_SIGN, &Session::sign);
    });
}

CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
             CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    return RunEntry("C_Sign", Needs::kInit, [&](Module &m) {
        return OutputStep(m, hSession, &Session::sign, true, pData, ulDataLen, pSignature,
                          pulSignatureLen);
    });
}

CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return RunEntry("C_SignUpdate", Needs::kInit, [&](Module &m) {
        return AbsorbStep(m, hSession, &Session::sign, pPart, ulPartLen);
    });
}

CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                  CK_ULONG_PTR pulSignatureLen) {
    return RunEntry("C_SignFinal", Needs::kInit, [&](Module &m) {
        return OutputStep(m, hSession, &Session::sign, false, nullptr, 0, pSignature,
                          pulSignatureLen);
    });
}

CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    return RunEntry("C_VerifyInit", [&](Module &m) {
        return StartOp(m, hSession, pMechanism, hKey, CKF_VERIFY, &Session::verify);
    });
}

CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
               CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return RunEntry("C_Verify", Needs::kInit, [&](Module &m) {
        return VerifyStep(m, hSession, true, pData, ulDataLen, pSignature, ulSignatureLen);
    });
}

CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    return RunEntry("C_VerifyUpdate", Needs::kInit, [&](Module &m) {
        return AbsorbStep(m, hSession, &Session::verify, pPart, ulPartLen);
    });
}

CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    return RunEntry("C_VerifyFinal", Needs::kInit, [&](Module &m) {
        return VerifyStep(m, hSession, false, nullptr, 0, pSignature, ulSignatureLen);
    });
}

}  // extern "C"
