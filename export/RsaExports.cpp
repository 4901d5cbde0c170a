// EncryptData and DecryptData: RSA with a key container's key pairs.
#include "export/ExportFrame.h"
#include "kavokey_mp.h"

using kavo::CardCall;
using kavo::Record;
using kavo::Session;

namespace {

bool KeySpecOk(int keySpec) {
    return keySpec == KEY_SPEC_EXCHANGE || keySpec == KEY_SPEC_SIGNATURE;
}

}  // namespace

extern "C" int KAVO_API EncryptData(CardHandle hCard, const char *containerName,
                                    int containerNameLen, int keySpec, const unsigned char *in,
                                    unsigned long inLen, unsigned char *out,
                                    unsigned long *outLen) {
    return kavo::RunCardExport(hCard, Session::Working, Record::Always, [&](CardCall &call) {
        if (!KeySpecOk(keySpec)) return KEY_ERR_PARAM;
        if (in == nullptr || out == nullptr || outLen == nullptr || containerName == nullptr)
            return KEY_ERR_PARAM;
        CDeviceList &devices = call.Devices();
        // Both key specs ask for the login, the public key's too.
        if (!call.Step(devices.EnsureUserLogin(&call.Card()))) return LastError;
        if (keySpec == KEY_SPEC_EXCHANGE)
            return devices.PublicKeyEncrypt(call.WorkSession(), keySpec, containerName,
                                            containerNameLen, in, inLen, out, outLen);
        return devices.PrivateKeyEncrypt(call.WorkSession(), keySpec, containerName,
                                         containerNameLen, in, inLen, out, outLen);
    });
}

extern "C" int KAVO_API DecryptData(CardHandle hCard, const char *containerName,
                                    int containerNameLen, int keySpec, const unsigned char *in,
                                    unsigned long inLen, unsigned char *out,
                                    unsigned long *outLen) {
    return kavo::RunCardExport(hCard, Session::Working, Record::Always, [&](CardCall &call) {
        if (!KeySpecOk(keySpec)) return KEY_ERR_PARAM;
        if (in == nullptr || out == nullptr || outLen == nullptr || containerName == nullptr)
            return KEY_ERR_PARAM;
        CDeviceList &devices = call.Devices();
        if (keySpec == KEY_SPEC_SIGNATURE) {
            // Recovery with the public key: computed here, no login.
            return devices.PublicKeyDecrypt(call.WorkSession(), keySpec, containerName,
                                            containerNameLen, in, inLen, out, outLen);
        }
        if (!call.Step(devices.EnsureUserLogin(&call.Card()))) return LastError;
        return devices.PrivateKeyDecrypt(call.WorkSession(), keySpec, containerName,
                                         containerNameLen, in, inLen, out, outLen);
    });
}
