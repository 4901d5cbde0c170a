/*
 * kavokey_mp: token-access library for USB cryptographic tokens.
 *
 * Every function returns a result code: 0 (KEY_OK) on success, one of the
 * library codes below, or the CK_RV of the PKCS#11 call that failed.
 * GetLastErrorMsg() explains the last recorded result.
 *
 * The token module: the library loads "libkavocsp11_mp.so" (Linux) or
 * "kavocsp11_mp.dll" (Windows), next to the library first, then through the
 * system's library search order. When the environment variable
 * KAVOKEY_MODULE holds a full path as the library is loaded, that file is
 * loaded instead (for example the bridge module libkavobridge.so, which
 * carries the library onto any standard PKCS#11 module). The variable is
 * read once, when the library is loaded; a module that fails to load is
 * not tried again.
 */
#ifndef KAVOKEY_MP_H
#define KAVOKEY_MP_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KAVO_API __stdcall
#else
#define KAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque card handle; allocated by the card-opening functions. */
typedef struct KavoCard *CardHandle;

/* Result codes. */
#define KEY_OK 0x00000000
#define KEY_ERR_FAILED 0x20000001
#define KEY_ERR_NO_KEY 0x20000002
#define KEY_ERR_CONNECT 0x20000003
#define KEY_ERR_PARAM 0x20000004
#define KEY_ERR_PIN 0x20000005
#define KEY_ERR_NOT_LOGIN 0x20000006
#define KEY_ERR_BUFFER 0x20000007
#define KEY_ERR_PFX 0x20000008
#define KEY_ERR_RSA_KEY 0x20000009
#define KEY_ERR_FILE_EXISTS 0x20000019
#define LAYER_ERR_NO_MODULE 0x30000001
#define LAYER_ERR_CANCELLED 0x30000004
#define LAYER_ERR_BAD_CERT 0x30000005
#define LAYER_ERR_NOT_FOUND 0x30000006
#define LAYER_ERR_SYMKEY 0x30000007
#define LAYER_ERR_NO_FILE 0x30000008

/* PIN types. */
#define PIN_TYPE_SO 1
#define PIN_TYPE_USER 2

/* Key specs of a key container. */
#define KEY_SPEC_EXCHANGE 1
#define KEY_SPEC_SIGNATURE 2

/* Symmetric algorithms of ImportSymKey. */
#define SYMALG_DES 1
#define SYMALG_3DES 2
#define SYMALG_SSF 3

/* Data file access types. */
#define FILE_TYPE_PUBLIC 1
#define FILE_TYPE_PRIVATE 2

/* GetKavoKeyParam selectors. */
#define KAVO_PARAM_LABEL 1
#define KAVO_PARAM_FREE_MEMORY 2
#define KAVO_PARAM_SERIAL 3
#define KAVO_PARAM_MANUFACTURER 4
#define KAVO_PARAM_CERT_COUNT 7
#define KAVO_PARAM_AUX_BYTE3 8
#define KAVO_PARAM_TOTAL_PUBLIC_MEMORY 9
#define KAVO_PARAM_FREE_PUBLIC_MEMORY 16
#define KAVO_PARAM_TOTAL_PRIVATE_MEMORY 17
#define KAVO_PARAM_FREE_PRIVATE_MEMORY 18
#define KAVO_PARAM_HARDWARE_VERSION 19
#define KAVO_PARAM_FREE_RSA_PAIRS 20
#define KAVO_PARAM_AUX_BYTE2 21

/* One entry of KavoKeyListFile: 32 bytes, little-endian 32-bit fields. */
typedef struct FileListEntry {
    unsigned char name[20];
    uint32_t nameLen;
    uint32_t type;
    uint32_t size;
} FileListEntry;

#define KAVO_FILE_LIST_MAX 20

/* Library interface and error model. */
const char *KAVO_API GetLastErrorMsg(void);

/* Token access. */
int KAVO_API OpenCard(CardHandle *hCard);
int KAVO_API OpenSpecCard(CardHandle *hCard, const char *label);
int KAVO_API OpenCardByIndex(CardHandle *hCard, int index);
int KAVO_API CloseCard(CardHandle hCard);
int KAVO_API GetCardCount(unsigned int *count);

/* PIN and login. */
int KAVO_API VerifyPIN(CardHandle hCard, int pinType, const unsigned char *pin, int pinLen);
int KAVO_API ResetPIN(CardHandle hCard);
int KAVO_API ChangePIN(CardHandle hCard, int pinType, const unsigned char *oldPin, int oldPinLen,
                       const unsigned char *newPin, int newPinLen);
int KAVO_API UnLock(CardHandle hCard, const unsigned char *soPin, int soPinLen,
                    const unsigned char *newUserPin, int newUserPinLen);
int KAVO_API IsUserPINVerified(CardHandle hCard);

/* Token provisioning and information. */
int KAVO_API InitCard(int initArg1, unsigned int initArg2, const unsigned char *userPin,
                      unsigned int userPinLen, int initArg5);
int KAVO_API InitCardSpace(int initArg1, unsigned int initArg2, const unsigned char *userPin,
                           unsigned int userPinLen, int initArg5, int unused6, int unused7);
int KAVO_API InitCardEx(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9);
int KAVO_API KavoKeyBlank(CardHandle hCard);
int KAVO_API GetKavoKeyParam(CardHandle hCard, unsigned int selector, char *out,
                             unsigned int *outLen, int unused);

/* Certificates and keys. */
int KAVO_API ImportCert(CardHandle hCard, const char *containerName, int containerNameLen,
                        int keySpec, const unsigned char *certData, int certLen);
int KAVO_API ImportCertFromFile(CardHandle hCard, const unsigned char *pfxData, int pfxLen,
                                const char *password, const char *containerName,
                                int containerNameLen, int keySpec);
int KAVO_API ImportPubKey(CardHandle hCard, const char *containerName, int containerNameLen,
                          int keySpec, const unsigned char *keyData, int keyLen);
int KAVO_API ImportPriKey(CardHandle hCard, const char *containerName, int containerNameLen,
                          int keySpec, const unsigned char *keyData, int keyLen);
int KAVO_API ImportRSAKey(CardHandle hCard, const char *containerName, int containerNameLen,
                          int keySpec, const unsigned char *pubKeyData, int pubKeyLen,
                          const unsigned char *priKeyData, int priKeyLen);
int KAVO_API ImportSsfEncPriKey(CardHandle hCard, const char *containerName, int containerNameLen,
                                int keySpec, const unsigned char *encData, int encLen,
                                const unsigned char *symKey, int symKeyLen);
int KAVO_API ExportPubKey(CardHandle hCard, const char *containerName, int containerNameLen,
                          int keySpec, unsigned char *pubKey, unsigned int *pubKeyLen);

/* Cryptographic operations. */
int KAVO_API EncryptData(CardHandle hCard, const char *containerName, int containerNameLen,
                         int keySpec, const unsigned char *in, unsigned long inLen,
                         unsigned char *out, unsigned long *outLen);
int KAVO_API DecryptData(CardHandle hCard, const char *containerName, int containerNameLen,
                         int keySpec, const unsigned char *in, unsigned long inLen,
                         unsigned char *out, unsigned long *outLen);
int KAVO_API ImportSymKey(CardHandle hCard, int alg, const unsigned char *key,
                          unsigned long keyLen);
int KAVO_API SymEncryptData(CardHandle hCard, const unsigned char *in, unsigned long inLen,
                            unsigned char *out, unsigned long *outLen);
int KAVO_API SymDecryptData(CardHandle hCard, const unsigned char *in, unsigned long inLen,
                            unsigned char *out, unsigned long *outLen);

/* Token data files. */
int KAVO_API KavoKeyCreateFile(CardHandle hCard, const char *name, unsigned long nameLen,
                               unsigned long size, int type);
int KAVO_API KavoKeyWriteData(CardHandle hCard, const char *name, unsigned long nameLen,
                              const unsigned char *data, unsigned long dataLen);
int KAVO_API KavoKeyReadData(CardHandle hCard, const char *name, unsigned long nameLen,
                             unsigned char *buf, unsigned long *bufLen);
int KAVO_API KavoKeyDelFile(CardHandle hCard, const char *name, unsigned long nameLen);
int KAVO_API KavoKeyListFile(CardHandle hCard, FileListEntry *entries, unsigned long *count);

#ifdef __cplusplus
}
#endif

#endif /* KAVOKEY_MP_H */
