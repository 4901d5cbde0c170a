// Encryption and decryption, single and multi-part, with any mechanism of
// the table that allows the use.
#include "softtoken/entry/CryptOps.h"

using namespace kst;

extern "C" {

CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                    CK_OBJECT_HANDLE hKey) {
    return RunEntry("C_EncryptInit", [&](Module &m) {
        return StartOp(m, hSession, pMechanism, hKey, CKF_ENCRYPT, &Session::encrypt);
    });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
    return RunEntry("C_Encrypt", Needs::kInit, [&](Module &m) {
        return OutputStep(m, hSession, &Session::encrypt, true, pData, ulDataLen, pEncryptedData,
                          pulEncryptedDataLen);
    });
}

CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                      CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    return RunEntry("C_EncryptUpdate", Needs::kInit, [&](Module &m) {
        return UpdateStep(m, hSession, &Session::encrypt, pPart, ulPartLen, pEncryptedPart,
                          pulEncryptedPartLen);
    });
}

CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                     CK_ULONG_PTR pulLastEncryptedPartLen) {
    return RunEntry("C_EncryptFinal", Needs::kInit, [&](Module &m) {
        return OutputStep(m, hSession, &Session::encrypt, false, nullptr, 0, pLastEncryptedPart,
                          pulLastEncryptedPartLen);
    });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                    CK_OBJECT_HANDLE hKey) {
    return RunEntry("C_DecryptInit", [&](Module &m) {
        return StartOp(m, hSession, pMechanism, hKey, CKF_DECRYPT, &Session::decrypt);
    });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return RunEntry("C_Decrypt", Needs::kInit, [&](Module &m) {
        return OutputStep(m, hSession, &Session::decrypt, true, pEncryptedData, ulEncryptedDataLen,
                          pData, pulDataLen);
    });
}

CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                      CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
    return RunEntry("C_DecryptUpdate", Needs::kInit, [&](Module &m) {
        return UpdateStep(m, hSession, &Session::decrypt, pEncryptedPart, ulEncryptedPartLen, pPart,
                          pulPartLen);
    });
}

CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,
                     CK_ULONG_PTR pulLastPartLen) {
    return RunEntry("C_DecryptFinal", Needs::kInit, [&](Module &m) {
        return OutputStep(m, hSession, &Session::decrypt, false, nullptr, 0, pLastPart,
                          pulLastPartLen);
    });
}

}  // extern "C"
