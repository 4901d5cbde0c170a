// The frame the file exports share: working session, result recording and
// the access check that decides whether a login is needed.
#pragma once

#include "kavokey_mp.h"
#include "token/DeviceList.h"

extern int LastError;

constexpr unsigned long kMaxFileSize = 0x10000;

// Runs op(devices, card, hSession) in a working session on the card's slot
// (hCard is not null). The result is stored in LastError and recorded as the
// layer's last error; the session is closed on every path; returns LastError.
template <typename Op>
int RunFileExport(CardHandle hCard, Op op) {
    LastError = KEY_OK;
    CDeviceList &devices = *GetDeviceList();
    const SlotEntry *card = reinterpret_cast<const SlotEntry *>(hCard);
    CK_SESSION_HANDLE hSession = 0;
    LastError = devices.OpenSession(&hSession, card);
    if (LastError == KEY_OK) {
        if (hSession == 0) {
            LastError = KEY_ERR_PARAM;
        } else {
            try {
                LastError = op(devices, card, hSession);
            } catch (...) {
                LastError = CKR_HOST_MEMORY;
            }
        }
    }
    devices.SetLayerError(LastError);
    if (hSession != 0) {
        devices.CloseSession(hSession);
        // Closing reports nothing: the layer keeps the operation's result.
        devices.SetLayerError(LastError);
    }
    return LastError;
}

// Finds the file (LAYER_ERR_NO_FILE when the session cannot see it) and,
// for a private file, passes the login guard.
int EnsureFileAccess(CDeviceList &devices, const SlotEntry *card, CK_SESSION_HANDLE hSession,
                     const char *name, unsigned long nameLen);
