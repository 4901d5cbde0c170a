// ImportSymKey, SymEncryptData and SymDecryptData: a secret key imported into
// the token, remembered in the card handle, and ECB ciphering with it.
#include "crypto/SymMechanism.h"
#include "export/ExportFrame.h"
#include "kavocsp11/module_ext.h"
#include "kavokey_mp.h"

using kavo::CardCall;
using kavo::Record;
using kavo::Session;

extern "C" int KAVO_API ImportSymKey(CardHandle hCard, int alg, const unsigned char *key,
                                     unsigned long keyLen) {
    return kavo::RunCardExport(hCard, Session::Working, Record::OnFailure, [&](CardCall &call) {
        if (key == nullptr) return KEY_ERR_PARAM;
        CDeviceList &devices = call.Devices();
        SlotEntry &card = call.Card();
        CK_KEY_TYPE keyType;
        // The mechanism is the process's, and it changes as soon as the
        // algorithm is known, even when the import then fails.
        switch (alg) {
            case SYMALG_DES:
                SymMechanism = CKM_DES_ECB;
                keyType = CKK_DES;
                break;
            case SYMALG_3DES:
                SymMechanism = CKM_DES3_ECB;
                keyType = CKK_DES3;
                break;
            case SYMALG_SSF:
                SymMechanism = CKM_KAVO_SSF_ECB;
                keyType = CKK_KAVO_SSF;
                if (!call.Step(devices.EnsureUserLogin(&card))) return LastError;
                break;
            default:
                return KEY_ERR_PARAM;
        }
        CK_OBJECT_HANDLE hKey = 0;
        if (!call.Step(devices.CreateSecretKey(call.WorkSession(), &hKey, keyType, key, keyLen)))
            return LastError;

        // The key's session stays open in the handle. An earlier key's
        // session is closed: the handle keeps only the latest, and nothing
        // else refers to the earlier one. The layer's last error stays as
        // the key creation left it.
        const CK_SESSION_HANDLE previous = card.hSymSession;
        card.hSymSession = call.KeepSession();
        card.hSymKey = hKey;
        if (previous != 0 && previous != card.hSymSession) {
            const int recorded = devices.GetLayerError();
            devices.CloseSession(previous);
            devices.SetLayerError(recorded);
        }
        return KEY_OK;
    });
}

namespace {

int SymCipherExport(CardHandle hCard, int encrypt, const unsigned char *in, unsigned long inLen,
                    unsigned char *out, unsigned long *outLen) {
    return kavo::RunCardExport(hCard, Session::None, Record::Always, [&](CardCall &call) {
        const SlotEntry &card = call.Card();
        if (card.hSymKey == 0 || card.hSymSession == 0 || in == nullptr || out == nullptr ||
            outLen == nullptr)
            return KEY_ERR_PARAM;
        // The latest import of the process decides the mechanism for every
        // handle.
        const CK_MECHANISM_TYPE mechanism = SymMechanism;
        CDeviceList &devices = call.Devices();
        if (mechanism == CKM_KAVO_SSF_ECB && !call.Step(devices.EnsureUserLogin(&card)))
            return LastError;
        return devices.SymCrypt(card.hSymSession, card.hSymKey, mechanism, encrypt, in, inLen, out,
                                outLen);
    });
}

}  // namespace

extern "C" int KAVO_API SymEncryptData(CardHandle hCard, const unsigned char *in,
                                       unsigned long inLen, unsigned char *out,
                                       unsigned long *outLen) {
    return SymCipherExport(hCard, kSymEncrypt, in, inLen, out, outLen);
}

extern "C" int KAVO_API SymDecryptData(CardHandle hCard, const unsigned char *in,
                                       unsigned long inLen, unsigned char *out,
                                       unsigned long *outLen) {
    return SymCipherExport(hCard, kSymDecrypt, in, inLen, out, outLen);
}
