// GetKavoKeyParam: one parameter of an opened card per call.
#include "kavokey_mp.h"
#include "provision/KeyParam.h"
#include "token/DeviceList.h"

extern "C" int KAVO_API GetKavoKeyParam(CardHandle hCard, unsigned int selector, char *out,
                                        unsigned int *outLen, int /*unused*/) {
    LastError = KEY_OK;
    if (out == nullptr || hCard == nullptr || outLen == nullptr) return KEY_ERR_PARAM;
    const SlotEntry *card = reinterpret_cast<const SlotEntry *>(hCard);
    CDeviceList *devices = GetDeviceList();

    CK_SESSION_HANDLE hWork = 0;
    LastError = devices->OpenSession(&hWork, card);
    if (LastError != KEY_OK) {
        *outLen = 0;
    } else {
        LastError = provision::AnswerKeyParam(*devices, card, hWork, selector, out, outLen);
    }
    if (LastError != KEY_OK) devices->SetLayerError(LastError);
    if (hWork != 0) devices->CloseSession(hWork);
    return LastError;
}
