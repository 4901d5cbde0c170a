// The connection to the token maker's PKCS#11 module and the layer
// operations built on it. Members are defined in the folder of the feature
// they serve (token/, login/, provision/, keys/, crypto/, files/).
#pragma once

#include <openssl/types.h>
#include <p11-kit/pkcs11.h>

#include <atomic>
#include <mutex>

#include "kavocsp11/module_ext.h"
#include "kavokey_mp.h"
#include "platform/ModuleLoader.h"
#include "token/LayerError.h"
#include "token/ModuleCalls.h"
#include "token/SlotEntry.h"

// The named values of the layer operations' int choices.
enum : int { kRsaDecrypt = 0, kRsaSign = 1 };             // TokenSignOrDecrypt's sign
enum : int { kSymDecrypt = 0, kSymEncrypt = 1 };          // SymCrypt's encrypt
enum : int { kKeepSessions = 0, kCloseAllSessions = 1 };  // OpenTokenSession's closeAllFirst

class CPkcs11Layer {
public:
    CPkcs11Layer();
    ~CPkcs11Layer();
    CPkcs11Layer(const CPkcs11Layer &) = delete;
    CPkcs11Layer &operator=(const CPkcs11Layer &) = delete;

    // Module and function lists.
    int LoadModule();
    bool EnsureFunctionLists();
    int FreeModule();
    int GetLayerError() const { return m_nLastError.Recorded(); }
    void SetLayerError(int code) { m_nLastError = code; }
    CK_FUNCTION_LIST_PTR Functions() const { return m_module.Functions(); }
    // Every call of the library into the module goes through these.
    const CModuleCalls &Calls() const { return m_module; }
    // The loaded module file (null when loading failed).
    platform::ModuleHandle Module() const { return m_hModule; }
    KAVO_AUX_FUNCTION_LIST *AuxFunctions() const { return m_module.AuxFunctions(); }
    const CK_BBOOL *True() const { return &m_bTrue; }
    const CK_BBOOL *False() const { return &m_bFalse; }

    // Sessions.
    int GetTokenInfo(CK_SLOT_ID slotId, CK_TOKEN_INFO *info);
    int OpenSession(CK_SESSION_HANDLE *phSession, const SlotEntry *card);
    int CloseSession(CK_SESSION_HANDLE hSession);
    int GetSessionState(CK_SESSION_HANDLE hSession, int *who, int *loggedIn);

    // Login.
    int EnsureUserLogin(const SlotEntry *card);
    int Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, const unsigned char *pin,
              CK_ULONG pinLen);
    int Logout(CK_SESSION_HANDLE hSession);

    // Object counting.
    int FindTokenObjects(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE *tmpl, CK_ULONG count,
                         CK_OBJECT_HANDLE *handles, CK_ULONG *found);
    int CountObjectsOfClass(CK_SESSION_HANDLE hSession, CK_OBJECT_CLASS cls,
                            CK_OBJECT_HANDLE *handles, CK_ULONG *found);
    int CountTokenObjects(CK_SESSION_HANDLE hSession, CK_ULONG *total);

    // Key containers.
    int FindCertObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *phObject, int keySpec,
                       const char *containerName, int containerNameLen);
    int FindPrivateKeyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *phObject, int keySpec,
                             const char *containerName, int containerNameLen);
    int FindPublicKeyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *phObject, int keySpec,
                            const char *containerName, int containerNameLen);
    int DeleteSameCertObject(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                             int containerNameLen);
    int DeleteSamePrivateKeyObject(CK_SESSION_HANDLE hSession, int keySpec,
                                   const char *containerName, int containerNameLen);
    int DeleteSamePublicKeyObject(CK_SESSION_HANDLE hSession, int keySpec,
                                  const char *containerName, int containerNameLen);

    // Certificate import.
    int ImportCertData(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                       int containerNameLen, const unsigned char *cert, int certLen);
    int CreateCertObject(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                         int containerNameLen, X509 *cert);
    int GetCommonName(const X509_NAME *name, int nid, unsigned char *out, int *outLen);
    int ImportPfxData(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                      int containerNameLen, const char *password, const unsigned char *pfx,
                      int pfxLen);

    // Key import.
    int ImportPublicKeyData(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                            int containerNameLen, const unsigned char *key, int keyLen);
    int ImportPrivateKeyData(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                             int containerNameLen, const unsigned char *key, int keyLen);
    // Both halves of a key pair, checked before the token changes; a
    // refused private half removes the new public key again.
    int ImportRsaKeyPairData(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                             int containerNameLen, const unsigned char *pubKey, int pubKeyLen,
                             const unsigned char *priKey, int priKeyLen);
    int CreatePublicKeyObject(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                              int containerNameLen, const EVP_PKEY *rsa);
    int CreatePrivateKeyObject(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                               int containerNameLen, const EVP_PKEY *rsa);

    // Public key export.
    int ExportPublicKey(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                        int containerNameLen, unsigned char *pubKey, unsigned int *pubKeyLen);

    // RSA operations.
    int PublicKeyEncrypt(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                         int containerNameLen, const unsigned char *in, unsigned long inLen,
                         unsigned char *out, unsigned long *outLen);
    int PrivateKeyEncrypt(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                          int containerNameLen, const unsigned char *in, unsigned long inLen,
                          unsigned char *out, unsigned long *outLen);
    int PrivateKeyDecrypt(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                          int containerNameLen, const unsigned char *in, unsigned long inLen,
                          unsigned char *out, unsigned long *outLen);
    int PublicKeyDecrypt(CK_SESSION_HANDLE hSession, int keySpec, const char *containerName,
                         int containerNameLen, const unsigned char *in, unsigned long inLen,
                         unsigned char *out, unsigned long *outLen);
    int TokenEncrypt(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey, const unsigned char *in,
                     unsigned long inLen, unsigned char *out, unsigned long *outLen);
    int TokenSignOrDecrypt(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey, int sign,
                           const unsigned char *in, unsigned long inLen, unsigned char *out,
                           unsigned long *outLen);
    // Reads the key's modulus; the caller gets a public key with e = 65537.
    int LoadPublicModulus(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey, EVP_PKEY **rsa);

    // Symmetric keys.
    int CreateSecretKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE *phKey, CK_KEY_TYPE keyType,
                        const unsigned char *value, unsigned long valueLen);
    int SymCrypt(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey, CK_MECHANISM_TYPE mechanism,
                 int encrypt, const unsigned char *in, unsigned long inLen, unsigned char *out,
                 unsigned long *outLen);
    int PadData(unsigned long blockSize, const unsigned char *in, unsigned long inLen,
                unsigned char *out, unsigned long *outLen);
    int UnpadData(unsigned long blockSize, const unsigned char *in, unsigned long inLen,
                  unsigned char *out, unsigned long *outLen);

    // Data files.
    int CreateFileObject(CK_SESSION_HANDLE hSession, int isPublic, const char *name,
                         unsigned long nameLen, unsigned long size);
    int GetFileAccess(CK_SESSION_HANDLE hSession, const char *name, unsigned long nameLen,
                      int *isPublic);
    int WriteFileObject(CK_SESSION_HANDLE hSession, const char *name, unsigned long nameLen,
                        const unsigned char *data, unsigned long dataLen);
    int ReadFileObject(CK_SESSION_HANDLE hSession, const char *name, unsigned long nameLen,
                       unsigned char *buf, unsigned long *bufLen);
    int DeleteFileObject(CK_SESSION_HANDLE hSession, const char *name, unsigned long nameLen);
    int ListFileObjects(CK_SESSION_HANDLE hSession, FileListEntry *entries, unsigned long *count);

protected:
    // The frame of a layer operation: the layer's last error is cleared on
    // entry, and whatever steps() returns is recorded there and returned,
    // so the operation's own code states only its steps.
    template <class Steps>
    int LayerOp(Steps &&steps) {
        m_nLastError = KEY_OK;
        return m_nLastError = steps();
    }

    CLayerError m_nLastError;
    CK_BBOOL m_bTrue;
    CK_BBOOL m_bFalse;
    platform::ModuleHandle m_hModule;
    // The module's standard and auxiliary function lists, behind the calls.
    CModuleCalls m_module;
    KavoGetAuxFunctionList m_pfnGetAuxFunctionList;
    // Set once both lists are held and the module is initialised; the lists
    // are resolved under the lock.
    std::atomic<bool> m_bListsReady{false};
    std::mutex m_listsLock;
};
