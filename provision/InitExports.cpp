// Token initialisation exports: InitCard and InitCardSpace initialise the
// first token of the slot list; KavoKeyBlank blanks an opened card with the
// security officer PIN that VerifyPIN cached.
#include "kavokey_mp.h"
#include "login/CachedPin.h"
#include "token/DeviceList.h"

extern "C" int KAVO_API InitCard(int initArg1, unsigned int initArg2, const unsigned char *userPin,
                                 unsigned int userPinLen, int initArg5) {
    LastError = KEY_OK;
    CDeviceList *devices = GetDeviceList();
    LastError = devices->InitMirelToken_Private(initArg5, initArg1, initArg2, userPin, userPinLen);
    if (LastError != KEY_OK) devices->SetLayerError(LastError);
    return LastError;
}

extern "C" int KAVO_API InitCardSpace(int initArg1, unsigned int initArg2,
                                      const unsigned char *userPin, unsigned int userPinLen,
                                      int initArg5, int /*unused6*/, int /*unused7*/) {
    return InitCard(initArg1, initArg2, userPin, userPinLen, initArg5);
}

extern "C" int KAVO_API KavoKeyBlank(CardHandle hCard) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    LastError = KEY_OK;
    const SlotEntry *card = reinterpret_cast<const SlotEntry *>(hCard);
    CDeviceList *devices = GetDeviceList();
    if (card->slotId == 0) {
        LastError = KEY_ERR_PARAM;
        devices->SetLayerError(LastError);
        return LastError;
    }
    if (card->hSession != 0) {
        // A security officer login would stand in the way of C_InitToken; a
        // user login ends with the closing of the slot's sessions anyway.
        int who = 3, loggedIn = 0;
        devices->GetSessionState(card->hSession, &who, &loggedIn);
        if (loggedIn == 1 && who == 0) devices->Logout(card->hSession);
    }
    if (devices->InitMirelToken_Standard(card, CachedPinData(),
                                         static_cast<CK_ULONG>(CachedPinLength())) != KEY_OK) {
        LastError = KEY_ERR_PARAM;
        devices->SetLayerError(LastError);
    }
    return LastError;
}
