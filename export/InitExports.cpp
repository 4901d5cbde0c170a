// Token initialisation exports: InitCard and InitCardSpace initialise the
// first token of the slot list; KavoKeyBlank blanks an opened card with the
// security officer PIN that VerifyPIN cached.
#include "export/ExportFrame.h"
#include "kavokey_mp.h"
#include "login/CachedPin.h"
#include "token/DeviceList.h"

extern "C" int KAVO_API InitCard(int initArg1, unsigned int initArg2, const unsigned char *userPin,
                                 unsigned int userPinLen, int initArg5) {
    return kavo::RunExport(kavo::Record::OnFailure, [&](CDeviceList &devices) {
        return devices.InitMirelToken_Private(initArg5, initArg1, initArg2, userPin, userPinLen);
    });
}

// The last two arguments are accepted and not used.
extern "C" int KAVO_API InitCardSpace(int initArg1, unsigned int initArg2,
                                      const unsigned char *userPin, unsigned int userPinLen,
                                      int initArg5, int, int) {
    return InitCard(initArg1, initArg2, userPin, userPinLen, initArg5);
}

// Every failure, a wrong security officer PIN included, is answered as
// KEY_ERR_PARAM.
extern "C" int KAVO_API KavoKeyBlank(CardHandle hCard) {
    return kavo::RunCardExport(
        hCard, kavo::Session::None, kavo::Record::OnFailure, [](kavo::CardCall &call) {
            const SlotEntry &card = call.Card();
            if (card.slotId == 0) return KEY_ERR_PARAM;
            CDeviceList &devices = call.Devices();
            if (card.hSession != 0) {
                // A security officer login is ended first; a user login ends
                // with the closing of the slot's sessions anyway.
                int who = 3, loggedIn = 0;
                devices.GetSessionState(card.hSession, &who, &loggedIn);
                if (loggedIn == 1 && who == 0) devices.Logout(card.hSession);
            }
            int rc = devices.InitMirelToken_Standard(&card, CachedPinData(),
                                                     static_cast<CK_ULONG>(CachedPinLength()));
            return rc == KEY_OK ? KEY_OK : KEY_ERR_PARAM;
        });
}
