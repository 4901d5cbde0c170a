// The exports of key containers: certificate and PKCS#12 import, RSA key
// import and public key export. Each runs in a working session and records
// its result whatever it is.
#include <cstring>

#include "common/Secret.h"
#include "export/ExportFrame.h"
#include "kavokey_mp.h"
#include "keys/ContainerNaming.h"
#include "token/DeviceList.h"

namespace {

bool IsKeySpec(int keySpec) {
    return keySpec == KEY_SPEC_EXCHANGE || keySpec == KEY_SPEC_SIGNATURE;
}

// The checks every container export makes before it logs in: a known key
// spec, a usable container name and the data it was given.
int CheckContainerArgs(int keySpec, const char *containerName, int containerNameLen,
                       const void *data) {
    if (!IsKeySpec(keySpec) || !keys::IsValidContainer(containerName, containerNameLen) ||
        data == nullptr)
        return KEY_ERR_PARAM;
    return KEY_OK;
}

}  // namespace

extern "C" int KAVO_API ImportCert(CardHandle hCard, const char *containerName,
                                   int containerNameLen, int keySpec, const unsigned char *certData,
                                   int certLen) {
    return kavo::RunCardExport(
        hCard, kavo::Session::Working, kavo::Record::Always, [&](kavo::CardCall &call) {
            if (!call.Step(
                    CheckContainerArgs(keySpec, containerName, containerNameLen, certData)) ||
                !call.Step(call.Devices().EnsureUserLogin(&call.Card())))
                return LastError;
            return call.Devices().ImportCertData(call.WorkSession(), keySpec, containerName,
                                                 containerNameLen, certData, certLen);
        });
}

extern "C" int KAVO_API ImportCertFromFile(CardHandle hCard, const unsigned char *pfxData,
                                           int pfxLen, const char *password,
                                           const char *containerName, int containerNameLen,
                                           int keySpec) {
    return kavo::RunCardExport(
        hCard, kavo::Session::Working, kavo::Record::Always, [&](kavo::CardCall &call) {
            if (!call.Step(CheckContainerArgs(keySpec, containerName, containerNameLen, pfxData)) ||
                !call.Step(password != nullptr ? KEY_OK : KEY_ERR_PARAM) ||
                !call.Step(call.Devices().EnsureUserLogin(&call.Card())))
                return LastError;
            // A private copy of the password, as long as it is, wiped when
            // the call ends.
            size_t len = std::strlen(password);
            common::SecretBytes copy(len + 1);
            std::memcpy(copy.data(), password, len);
            return call.Devices().ImportPfxData(
                call.WorkSession(), keySpec, containerName, containerNameLen,
                reinterpret_cast<const char *>(copy.data()), pfxData, pfxLen);
        });
}

extern "C" int KAVO_API ImportPubKey(CardHandle hCard, const char *containerName,
                                     int containerNameLen, int keySpec,
                                     const unsigned char *keyData, int keyLen) {
    return kavo::RunCardExport(
        hCard, kavo::Session::Working, kavo::Record::Always, [&](kavo::CardCall &call) {
            if (!call.Step(CheckContainerArgs(keySpec, containerName, containerNameLen, keyData)) ||
                !call.Step(call.Devices().EnsureUserLogin(&call.Card())))
                return LastError;
            return call.Devices().ImportPublicKeyData(call.WorkSession(), keySpec, containerName,
                                                      containerNameLen, keyData, keyLen);
        });
}

extern "C" int KAVO_API ImportPriKey(CardHandle hCard, const char *containerName,
                                     int containerNameLen, int keySpec,
                                     const unsigned char *keyData, int keyLen) {
    return kavo::RunCardExport(
        hCard, kavo::Session::Working, kavo::Record::Always, [&](kavo::CardCall &call) {
            if (!call.Step(CheckContainerArgs(keySpec, containerName, containerNameLen, keyData)) ||
                !call.Step(call.Devices().EnsureUserLogin(&call.Card())))
                return LastError;
            return call.Devices().ImportPrivateKeyData(call.WorkSession(), keySpec, containerName,
                                                       containerNameLen, keyData, keyLen);
        });
}

// Both halves in one call, without a login prompt: the private half needs a
// login already in force. Both are checked before the token changes, and a
// private half the module refuses takes the new public key object with it.
extern "C" int KAVO_API ImportRSAKey(CardHandle hCard, const char *containerName,
                                     int containerNameLen, int keySpec,
                                     const unsigned char *pubKeyData, int pubKeyLen,
                                     const unsigned char *priKeyData, int priKeyLen) {
    return kavo::RunCardExport(
        hCard, kavo::Session::Working, kavo::Record::Always, [&](kavo::CardCall &call) {
            if (!call.Step(
                    CheckContainerArgs(keySpec, containerName, containerNameLen, pubKeyData)) ||
                !call.Step(priKeyData != nullptr ? KEY_OK : KEY_ERR_PARAM))
                return LastError;
            return call.Devices().ImportRsaKeyPairData(call.WorkSession(), keySpec, containerName,
                                                       containerNameLen, pubKeyData, pubKeyLen,
                                                       priKeyData, priKeyLen);
        });
}

// Public key objects are not private: no login is needed.
extern "C" int KAVO_API ExportPubKey(CardHandle hCard, const char *containerName,
                                     int containerNameLen, int keySpec, unsigned char *pubKey,
                                     unsigned int *pubKeyLen) {
    if (pubKey == nullptr || pubKeyLen == nullptr) return KEY_ERR_PARAM;
    return kavo::RunCardExport(
        hCard, kavo::Session::Working, kavo::Record::Always, [&](kavo::CardCall &call) {
            if (!call.Step(CheckContainerArgs(keySpec, containerName, containerNameLen, pubKey)))
                return LastError;
            return call.Devices().ExportPublicKey(call.WorkSession(), keySpec, containerName,
                                                  containerNameLen, pubKey, pubKeyLen);
        });
}
