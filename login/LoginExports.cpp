// Exported PIN and login functions: verify a PIN, end the login, change a
// PIN, unblock the user PIN with the security officer's, and ask whether the
// user is logged in.
#include "kavokey_mp.h"
#include "login/CachedPin.h"
#include "token/DeviceList.h"

namespace {

const SlotEntry *Card(CardHandle hCard) { return reinterpret_cast<const SlotEntry *>(hCard); }

// A PIN argument the library can hand on: a length of 0 or more, and bytes
// behind it when the length is not 0.
bool PinArgumentOk(const unsigned char *pin, int pinLen) {
    return pinLen >= 0 && (pin != nullptr || pinLen == 0);
}

CK_USER_TYPE UserTypeOf(int pinType) { return pinType == PIN_TYPE_SO ? CKU_SO : CKU_USER; }

int Refuse(CDeviceList *devices) {
    LastError = KEY_ERR_PARAM;
    devices->SetLayerError(LastError);
    return LastError;
}

}  // namespace

extern "C" int KAVO_API VerifyPIN(CardHandle hCard, int pinType, const unsigned char *pin,
                                  int pinLen) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    CDeviceList *devices = GetDeviceList();
    LastError = KEY_OK;
    if (pinType != PIN_TYPE_SO && pinType != PIN_TYPE_USER) return Refuse(devices);
    if (!PinArgumentOk(pin, pinLen)) return Refuse(devices);
    if (pinType == PIN_TYPE_SO) {
        // Cached before the login, whatever its outcome; a PIN that does not
        // fit the cache is refused before anything is cached or tried.
        if (!StoreCachedPin(pin, pinLen)) return Refuse(devices);
    }
    const SlotEntry *card = Card(hCard);
    int who = 3;
    int loggedIn = 0;
    devices->GetSessionState(card->hSession, &who, &loggedIn);
    if (loggedIn == 1) devices->Logout(card->hSession);
    LastError =
        devices->Login(card->hSession, UserTypeOf(pinType), pin, static_cast<CK_ULONG>(pinLen));
    return LastError;
}

extern "C" int KAVO_API ResetPIN(CardHandle hCard) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    CDeviceList *devices = GetDeviceList();
    LastError = KEY_OK;
    const SlotEntry *card = Card(hCard);
    if (card->hSession == 0) return LastError;
    LastError = devices->Logout(card->hSession);
    return LastError;
}

extern "C" int KAVO_API ChangePIN(CardHandle hCard, int pinType, const unsigned char *oldPin,
                                  int oldPinLen, const unsigned char *newPin, int newPinLen) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    CDeviceList *devices = GetDeviceList();
    LastError = KEY_OK;
    const SlotEntry *card = Card(hCard);
    // The working session only proves the card reachable; the change runs in
    // a session of its own.
    CK_SESSION_HANDLE hWork = 0;
    LastError = devices->OpenSession(&hWork, card);
    if (LastError != KEY_OK) {
        devices->SetLayerError(LastError);
        return LastError;
    }
    if ((pinType != PIN_TYPE_SO && pinType != PIN_TYPE_USER) || !PinArgumentOk(oldPin, oldPinLen) ||
        !PinArgumentOk(newPin, newPinLen)) {
        LastError = KEY_ERR_PARAM;
    } else {
        LastError = devices->ChangePin(card->slotId, UserTypeOf(pinType), oldPin,
                                       static_cast<CK_ULONG>(oldPinLen), newPin,
                                       static_cast<CK_ULONG>(newPinLen));
    }
    if (LastError != KEY_OK || pinType == PIN_TYPE_SO) devices->SetLayerError(LastError);
    int recorded = devices->GetLayerError();
    devices->CloseSession(hWork);
    devices->SetLayerError(recorded);
    return LastError;
}

extern "C" int KAVO_API UnLock(CardHandle hCard, const unsigned char *soPin, int soPinLen,
                               const unsigned char *newUserPin, int newUserPinLen) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    CDeviceList *devices = GetDeviceList();
    LastError = KEY_OK;
    if (!PinArgumentOk(soPin, soPinLen) || !PinArgumentOk(newUserPin, newUserPinLen))
        return Refuse(devices);
    LastError = devices->ChangePinEx(Card(hCard)->slotId, soPin, static_cast<CK_ULONG>(soPinLen),
                                     newUserPin, static_cast<CK_ULONG>(newUserPinLen));
    return LastError;
}

extern "C" int KAVO_API IsUserPINVerified(CardHandle hCard) {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    CDeviceList *devices = GetDeviceList();
    LastError = KEY_OK;
    const SlotEntry *card = Card(hCard);
    if (card->slotId == 0 || card->hSession == 0) return LastError = KEY_ERR_CONNECT;
    int who = 3;
    int loggedIn = 0;
    LastError = devices->GetSessionState(card->hSession, &who, &loggedIn);
    if (LastError != KEY_OK) {
        devices->SetLayerError(LastError);
        return LastError;
    }
    LastError = (loggedIn == 1 && who == 1) ? KEY_OK : KEY_ERR_NOT_LOGIN;
    return LastError;
}
