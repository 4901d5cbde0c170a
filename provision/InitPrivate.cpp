// Token initialisation through the module's own initialisation entry, behind
// InitCard and InitCardSpace: works on the first token of the slot list.
#include <algorithm>
#include <vector>

#include "common/Secret.h"
#include "platform/DebugChannel.h"
#include "provision/TokenInitBlock.h"
#include "token/DeviceList.h"

namespace {

// The least room the mechanism list is read into.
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

        // The list is sized from the count the module gives first: some
        // modules (NSS's soft token) write their whole list whatever room
        // they are told of, so a fixed buffer could be overrun.
        CK_ULONG mechanismCount = 0;
        rv = m_module.C_GetMechanismList(slotId, nullptr, &mechanismCount);
        if (rv != CKR_OK) return static_cast<int>(rv);
        std::vector<CK_MECHANISM_TYPE> mechanisms(std::max(mechanismCount, kMechanismRoom));
        mechanismCount = mechanisms.size();
        rv = m_module.C_GetMechanismList(slotId, mechanisms.data(), &mechanismCount);
        if (rv != CKR_OK) return static_cast<int>(rv);
        if (mechanismCount > mechanisms.size()) mechanismCount = mechanisms.size();
        const bool lists29 =
            provision::ListsMechanism(mechanisms.data(), mechanismCount, CKM_KAVO_EXT_29);
        const bool lists21 =
            provision::ListsMechanism(mechanisms.data(), mechanismCount, CKM_KAVO_SSF_TYPE);

        CK_TOKEN_INFO info = {};
        int read = GetTokenInfo(slotId, &info);
        if (read != KEY_OK) return read;

        // The module's entry reads the PIN up to its zero byte: it gets a
        // terminated copy of the PIN's own length, so it reads neither past
        // the caller's buffer nor another PIN than C_Login below logs in with.
        common::SecretBytes terminatedPin(userPin, userPinLen);
        terminatedPin.push_back(0);
        provision::TokenInitBlock block = provision::BuildTokenInitBlock(
            initArg5, initArg1, terminatedPin.data(),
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
