// Module start and stop, library information, and the functions this
// token does not offer.
#include <cstring>

#include "softtoken/entry/Entry.h"

using namespace kst;

extern "C" {

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return RunEntry("C_Initialize", Needs::kNothing, [&](Module &m) -> CK_RV {
        if (m.Initialized()) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        if (pInitArgs) {
            auto *args = static_cast<CK_C_INITIALIZE_ARGS *>(pInitArgs);
            if (args->pReserved) return CKR_ARGUMENTS_BAD;
            int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                        (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
            if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
            // The module always locks with the system's own primitives.
            if (given == 4 && !(args->flags & CKF_OS_LOCKING_OK)) return CKR_CANT_LOCK;
        }
        return m.Initialize();
    });
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return RunEntry("C_Finalize", Needs::kInit, [&](Module &m) -> CK_RV {
        if (pReserved) return CKR_ARGUMENTS_BAD;
        m.Finalize();
        return CKR_OK;
    });
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    return RunEntry("C_GetInfo", Needs::kInit, [&](Module &) -> CK_RV {
        if (!pInfo) return CKR_ARGUMENTS_BAD;
        std::memset(pInfo, 0, sizeof *pInfo);
        pInfo->cryptokiVersion = CK_VERSION{2, 40};
        PadField(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Kavo");
        PadField(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "Kavo soft token");
        pInfo->libraryVersion = CK_VERSION{1, 0};
        return CKR_OK;
    });
}

CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
    return RunEntry("C_GetOperationState", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                          CK_OBJECT_HANDLE) {
    return RunEntry("C_SetOperationState", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return RunEntry("C_SignRecoverInit", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return RunEntry("C_SignRecover", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
    return RunEntry("C_VerifyRecoverInit", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return RunEntry("C_VerifyRecover", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return RunEntry("C_DigestEncryptUpdate", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return RunEntry("C_DecryptDigestUpdate", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return RunEntry("C_SignEncryptUpdate", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    return RunEntry("C_DecryptVerifyUpdate", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                  CK_OBJECT_HANDLE_PTR) {
    return RunEntry("C_DeriveKey", Needs::kInit,
                    [](Module &) { return CKR_FUNCTION_NOT_SUPPORTED; });
}
// Random numbers come from OpenSSL's own seeded generator, which takes no
// seed from callers.
CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    return RunEntry("C_SeedRandom", Needs::kInit, [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        if (rv != CKR_OK) return rv;
        if (!pSeed && ulSeedLen) return CKR_ARGUMENTS_BAD;
        return CKR_RANDOM_SEED_NOT_SUPPORTED;
    });
}

// Functions never run in parallel with their caller here.
CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession) {
    return RunEntry("C_GetFunctionStatus", Needs::kInit, [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_PARALLEL;
    });
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession) {
    return RunEntry("C_CancelFunction", Needs::kInit, [&](Module &m) -> CK_RV {
        Session *s = nullptr;
        Token *t = nullptr;
        CK_RV rv = m.GetSession(hSession, s, t);
        return rv != CKR_OK ? rv : CKR_FUNCTION_NOT_PARALLEL;
    });
}

}  // extern "C"
