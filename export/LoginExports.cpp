// Exported PIN and login functions: verify a PIN, end the login, change a
// PIN, unblock the user PIN with the security officer's, and ask whether the
// user is logged in.
#include "export/ExportFrame.h"
#include "kavokey_mp.h"
#include "login/CachedPin.h"

using kavo::CardCall;
using kavo::Record;
using kavo::Session;

namespace {

// A PIN argument the library can hand on: a length of 0 or more, and bytes
// behind it when the length is not 0.
bool PinArgumentOk(const unsigned char *pin, int pinLen) {
    return pinLen >= 0 && (pin != nullptr || pinLen == 0);
}

bool PinTypeOk(int pinType) { return pinType == PIN_TYPE_SO || pinType == PIN_TYPE_USER; }

CK_USER_TYPE UserTypeOf(int pinType) { return pinType == PIN_TYPE_SO ? CKU_SO : CKU_USER; }

// An argument refused before the token is asked; recorded as the layer's
// last error.
int Refused(CardCall &call) {
    call.Devices().SetLayerError(KEY_ERR_PARAM);
    return KEY_ERR_PARAM;
}

}  // namespace

extern "C" int KAVO_API VerifyPIN(CardHandle hCard, int pinType, const unsigned char *pin,
                                  int pinLen) {
    return kavo::RunCardExport(hCard, Session::None, Record::Left, [&](CardCall &call) {
        if (!PinTypeOk(pinType) || !PinArgumentOk(pin, pinLen)) return Refused(call);
        // The security officer PIN is cached before the login, whatever its
        // outcome; one that does not fit the cache is refused before
        // anything is cached or tried.
        if (pinType == PIN_TYPE_SO && !StoreCachedPin(pin, pinLen)) return Refused(call);
        CDeviceList &devices = call.Devices();
        CK_SESSION_HANDLE hSession = call.Card().hSession;
        int who = 3;
        int loggedIn = 0;
        devices.GetSessionState(hSession, &who, &loggedIn);
        if (loggedIn == 1) devices.Logout(hSession);
        return devices.Login(hSession, UserTypeOf(pinType), pin, static_cast<CK_ULONG>(pinLen));
    });
}

extern "C" int KAVO_API ResetPIN(CardHandle hCard) {
    return kavo::RunCardExport(hCard, Session::None, Record::Left, [&](CardCall &call) {
        CK_SESSION_HANDLE hSession = call.Card().hSession;
        if (hSession == 0) return KEY_OK;
        return call.Devices().Logout(hSession);
    });
}

extern "C" int KAVO_API ChangePIN(CardHandle hCard, int pinType, const unsigned char *oldPin,
                                  int oldPinLen, const unsigned char *newPin, int newPinLen) {
    // The working session only proves the card reachable; the change runs
    // in a session of its own. A security officer PIN change is recorded on
    // success too.
    Record record = pinType == PIN_TYPE_SO ? Record::Always : Record::OnFailure;
    return kavo::RunCardExport(hCard, Session::Working, record, [&](CardCall &call) {
        if (!PinTypeOk(pinType) || !PinArgumentOk(oldPin, oldPinLen) ||
            !PinArgumentOk(newPin, newPinLen)) {
            return KEY_ERR_PARAM;
        }
        return call.Devices().ChangePin(call.Card().slotId, UserTypeOf(pinType), oldPin,
                                        static_cast<CK_ULONG>(oldPinLen), newPin,
                                        static_cast<CK_ULONG>(newPinLen));
    });
}

extern "C" int KAVO_API UnLock(CardHandle hCard, const unsigned char *soPin, int soPinLen,
                               const unsigned char *newUserPin, int newUserPinLen) {
    return kavo::RunCardExport(hCard, Session::None, Record::Left, [&](CardCall &call) {
        if (!PinArgumentOk(soPin, soPinLen) || !PinArgumentOk(newUserPin, newUserPinLen)) {
            return Refused(call);
        }
        // A slot ID of 0 is refused by the session opening inside.
        return call.Devices().ChangePinEx(call.Card().slotId, soPin,
                                          static_cast<CK_ULONG>(soPinLen), newUserPin,
                                          static_cast<CK_ULONG>(newUserPinLen));
    });
}

extern "C" int KAVO_API IsUserPINVerified(CardHandle hCard) {
    return kavo::RunCardExport(hCard, Session::None, Record::Left, [&](CardCall &call) {
        const SlotEntry &card = call.Card();
        if (card.slotId == 0 || card.hSession == 0) return KEY_ERR_CONNECT;
        int who = 3;
        int loggedIn = 0;
        int rc = call.Devices().GetSessionState(card.hSession, &who, &loggedIn);
        if (rc != KEY_OK) {
            call.Devices().SetLayerError(rc);
            return rc;
        }
        // Only the user counts: a security officer login is not a user login.
        return (loggedIn == 1 && who == static_cast<int>(CKU_USER)) ? KEY_OK : KEY_ERR_NOT_LOGIN;
    });
}
