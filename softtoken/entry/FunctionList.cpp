// The standard function list of the module.
#include "softtoken/entry/Entry.h"

namespace {

CK_FUNCTION_LIST MakeList() {
    CK_FUNCTION_LIST f{};
    f.version = CK_VERSION{2, 40};
#define KST_FN(name) f.name = name;
    KST_FN(C_Initialize)
    KST_FN(C_Finalize)
    KST_FN(C_GetInfo)
    KST_FN(C_GetFunctionList)
    KST_FN(C_GetSlotList)
    KST_FN(C_GetSlotInfo)
    KST_FN(C_GetTokenInfo) KST_FN(C_GetMechanismList) KST_FN(C_GetMechanismInfo) KST_FN(
        C_InitToken) KST_FN(C_InitPIN) KST_FN(C_SetPIN) KST_FN(C_OpenSession) KST_FN(C_CloseSession)
        KST_FN(C_CloseAllSessions) KST_FN(C_GetSessionInfo) KST_FN(C_GetOperationState) KST_FN(
            C_SetOperationState) KST_FN(C_Login) KST_FN(C_Logout) KST_FN(C_CreateObject)
            KST_FN(C_CopyObject) KST_FN(C_DestroyObject) KST_FN(C_GetObjectSize) KST_FN(
                C_GetAttributeValue) KST_FN(C_SetAttributeValue) KST_FN(C_FindObjectsInit)
                KST_FN(C_FindObjects) KST_FN(C_FindObjectsFinal) KST_FN(C_EncryptInit) KST_FN(
                    C_Encrypt) KST_FN(C_EncryptUpdate) KST_FN(C_EncryptFinal) KST_FN(C_DecryptInit)
                    KST_FN(C_Decrypt) KST_FN(C_DecryptUpdate) KST_FN(C_DecryptFinal) KST_FN(
                        C_DigestInit) KST_FN(C_Digest) KST_FN(C_DigestUpdate) KST_FN(C_DigestKey)
                        KST_FN(C_DigestFinal) KST_FN(C_SignInit) KST_FN(C_Sign) KST_FN(C_SignUpdate)
                            KST_FN(C_SignFinal) KST_FN(C_SignRecoverInit) KST_FN(C_SignRecover)
                                KST_FN(C_VerifyInit) KST_FN(C_Verify) KST_FN(C_VerifyUpdate)
                                    KST_FN(C_VerifyFinal) KST_FN(C_VerifyRecoverInit) KST_FN(
                                        C_VerifyRecover) KST_FN(C_DigestEncryptUpdate)
                                        KST_FN(C_DecryptDigestUpdate) KST_FN(C_SignEncryptUpdate)
                                            KST_FN(C_DecryptVerifyUpdate) KST_FN(C_GenerateKey)
                                                KST_FN(C_GenerateKeyPair) KST_FN(C_WrapKey)
                                                    KST_FN(C_UnwrapKey) KST_FN(C_DeriveKey)
                                                        KST_FN(C_SeedRandom)
                                                            KST_FN(C_GenerateRandom)
                                                                KST_FN(C_GetFunctionStatus)
                                                                    KST_FN(C_CancelFunction)
                                                                        KST_FN(C_WaitForSlotEvent)
#undef KST_FN
                                                                            return f;
}

}  // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    return kst::RunEntry("C_GetFunctionList", kst::Needs::kNothing, [&](kst::Module &) -> CK_RV {
        static CK_FUNCTION_LIST list = MakeList();
        if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
        *ppFunctionList = &list;
        return CKR_OK;
    });
}
