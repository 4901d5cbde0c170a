// ImportSsfEncPriKey: an RSA private key that arrives encrypted under a key
// of the token's SSF cipher. The token decrypts it with a secret key object
// made from the raw key; the result is imported like any private key.
#include <algorithm>

#include "crypto/WorkBuffer.h"
#include "export/ExportFrame.h"
#include "kavocsp11/module_ext.h"
#include "kavokey_mp.h"

using kavo::CardCall;
using kavo::Record;
using kavo::Session;

namespace {

// Room for the decrypted DER private key: at least 1024 bytes, and as much
// as the ciphertext when that is longer (ECB decryption never gives more
// bytes than it takes), so keys over 1024 bits fit too.
constexpr unsigned long kMinPlainKeyCapacity = 1024;

}  // namespace

extern "C" int KAVO_API ImportSsfEncPriKey(CardHandle hCard, const char *containerName,
                                           int containerNameLen, int keySpec,
                                           const unsigned char *encData, int encLen,
                                           const unsigned char *symKey, int symKeyLen) {
    return kavo::RunCardExport(hCard, Session::Working, Record::Always, [&](CardCall &call) {
        // A negative length would reach the token as a huge unsigned one.
        if (encData == nullptr || symKey == nullptr || encLen < 0 || symKeyLen < 0)
            return KEY_ERR_PARAM;
        CDeviceList &devices = call.Devices();
        if (!call.Step(devices.EnsureUserLogin(&call.Card()))) return LastError;
        CK_OBJECT_HANDLE hKey = 0;
        if (!call.Step(devices.CreateSecretKey(call.WorkSession(), &hKey, CKK_KAVO_SSF, symKey,
                                               static_cast<unsigned long>(symKeyLen))))
            return LastError;
        // The decrypted key is wiped when the buffer goes.
        const unsigned long capacity =
            std::max(kMinPlainKeyCapacity, static_cast<unsigned long>(encLen));
        CWorkBuffer plain(capacity);
        if (!plain.IsValid()) return static_cast<int>(CKR_HOST_MEMORY);
        unsigned long plainLen = capacity;
        if (!call.Step(devices.SymCrypt(call.WorkSession(), hKey, CKM_KAVO_SSF_ECB, kSymDecrypt,
                                        encData, static_cast<unsigned long>(encLen), plain.Data(),
                                        &plainLen)))
            return LastError;
        // The export itself, with its own frame, key spec check and login.
        return ImportPriKey(hCard, containerName, containerNameLen, keySpec, plain.Data(),
                            static_cast<int>(plainLen));
    });
}
