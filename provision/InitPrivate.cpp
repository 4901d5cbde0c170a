// Token initialisation through the module's own initialisation entry, behind
// InitCard and InitCardSpace: works on the first token of the slot list.
#include "platform/DebugChannel.h"
#include "provision/TokenInitBlock.h"
#include "token/DeviceList.h"

namespace {

constexpr CK_ULONG kMechanismRoom = 100;

}  // namespace

int CDeviceList::InitMirelToken_Private(int initArg5, int initArg1, unsigned int initArg2,
                                        const unsigned char *userPin, unsigned int userPinLen) {
    platform::DebugOutput("InitMirelToken_Private");
    return LayerOp([&]() -> int {
        if (initArg5 == 0 || initArg1 == 0 || initArg2 == 0 || userPin == nullptr ||
            userPinLen == 0) {
            return KEY_ERR_PARAM;
        }
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        RefreshSlotsArray();
        SlotEntry *entry = nullptr;
        int found = FindSlotArray(&entry);
        if (found != KEY_OK) return found;
        if (entry == nullptr || entry->slotId == 0) return KEY_ERR_NO_KEY;
        const CK_SLOT_ID slotId = entry->slotId;

        CK_RV rv = m_module.C_CloseAllSessions(slotId);
        if (rv != CKR_OK) return static_cast<int>(rv);
        // The slot session is gone with the others; a card opening that follows
        // a failure below must open a new one rather than hand out the old one.
        entry->hSession = 0;

        CK_MECHANISM_TYPE mechanisms[kMechanismRoom] = {};
        CK_ULONG mechanismCount = kMechanismRoom;
        rv = m_module.C_GetMechanismList(slotId, mechanisms, &mechanismCount);
        if (rv != CKR_OK) return static_cast<int>(rv);
        if (mechanismCount > kMechanismRoom) mechanismCount = kMechanismRoom;
        const bool lists29 = provision::ListsMechanism(mechanisms, mechanismCount, CKM_KAVO_EXT_29);
        const bool lists21 =
            provision::ListsMechanism(mechanisms, mechanismCount, CKM_KAVO_SSF_TYPE);

        CK_TOKEN_INFO info = {};
        int read = GetTokenInfo(slotId, &info);
        if (read != KEY_OK) return read;

        provision::TokenInitBlock block = provision::BuildTokenInitBlock(
            initArg5, initArg1, userPin,
            provision::ChooseInitProfile(info.hardwareVersion, lists29, lists21));
        rv = m_module.Aux(KAVO_AUX_INIT_TOKEN, slotId, block.data());
        if (rv != CKR_OK) return static_cast<int>(rv);

        int opened = OpenTokenSession(&entry->hSession, kCloseAllSessions, slotId);
        if (opened != KEY_OK) return opened;
        const CK_SESSION_HANDLE hSession = entry->hSession;
        CK_UTF8CHAR_PTR pin = const_cast<CK_UTF8CHAR_PTR>(userPin);
        rv = m_module.C_Login(hSession, CKU_USER, pin, userPinLen);
        if (rv != CKR_OK) return static_cast<int>(rv);
        // Setting the user PIN to its own value puts it in its normal state.
        rv = m_module.C_SetPIN(hSession, pin, userPinLen, pin, userPinLen);
        if (rv != CKR_OK) return static_cast<int>(rv);
        rv = m_module.C_Logout(hSession);
        if (rv != CKR_OK) return static_cast<int>(rv);
        rv = m_module.C_CloseAllSessions(slotId);
        if (rv != CKR_OK) return static_cast<int>(rv);

        // The next card opening opens a new slot session.
        entry->hSession = 0;
        return KEY_OK;
    });
}
