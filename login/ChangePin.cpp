// PIN changes on a session of their own on the token's slot: the owner of a
// PIN changes it after logging in with the old one; the security officer sets
// a new user PIN, which also unblocks a locked one.
#include "platform/DebugChannel.h"
#include "token/DeviceList.h"
#include "token/SessionGuard.h"

int CDeviceList::ChangePin(CK_SLOT_ID slotId, CK_USER_TYPE userType, const unsigned char *oldPin,
                           CK_ULONG oldLen, const unsigned char *newPin, CK_ULONG newLen) {
    platform::DebugOutput("ChangePin");
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        // The session is closed when the change is done; closing it leaves the
        // token's login state as it is while the slot session remains.
        CSessionGuard session(*this);
        int rc = OpenTokenSession(session.Out(), kKeepSessions, slotId);
        if (rc != KEY_OK) return rc;
        // The login stays in force after the change.
        rc = Login(session.Get(), userType, oldPin, oldLen);
        if (rc != KEY_OK) return rc;
        CK_RV rv = m_module.C_SetPIN(session.Get(), const_cast<CK_UTF8CHAR_PTR>(oldPin), oldLen,
                                     const_cast<CK_UTF8CHAR_PTR>(newPin), newLen);
        return static_cast<int>(rv);
    });
}

int CDeviceList::ChangePinEx(CK_SLOT_ID slotId, const unsigned char *soPin, CK_ULONG soLen,
                             const unsigned char *newUserPin, CK_ULONG newUserLen) {
    platform::DebugOutput("ChangePinEx");
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        // The session is closed when the change is done; closing it leaves the
        // token's login state as it is while the slot session remains.
        CSessionGuard session(*this);
        int rc = OpenTokenSession(session.Out(), kKeepSessions, slotId);
        if (rc != KEY_OK) return rc;
        Logout(session.Get());
        rc = Login(session.Get(), CKU_SO, soPin, soLen);
        if (rc == KEY_OK) {
            CK_RV rv = m_module.C_InitPIN(session.Get(), const_cast<CK_UTF8CHAR_PTR>(newUserPin),
                                          newUserLen);
            rc = static_cast<int>(rv);
        }
        // Nobody stays logged in, whatever the outcome.
        Logout(session.Get());
        return rc;
    });
}
