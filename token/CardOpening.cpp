// Picking the slot entry a card is opened on, and reopening a slot session.
#include "platform/DebugChannel.h"
#include "token/DeviceList.h"
#include "token/SlotListLock.h"
#include "token/TokenChoice.h"

namespace {
constexpr CK_FLAGS kSessionFlags = CKF_RW_SESSION | CKF_SERIAL_SESSION;
}

int CDeviceList::OpenTokenSession(CK_SESSION_HANDLE *phSession, int closeAllFirst,
                                  CK_SLOT_ID slotId) {
    platform::DebugOutput("OpenTokenSession");
    return LayerOp([&]() -> int {
        if (slotId == 0 || phSession == nullptr) return KEY_ERR_PARAM;
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        CSlotListLock lock(*this);
        if (closeAllFirst != 0) {
            CK_RV rv = m_module.C_CloseAllSessions(slotId);
            if (rv != CKR_OK) return static_cast<int>(rv);
        }
        return static_cast<int>(
            m_module.C_OpenSession(slotId, kSessionFlags, nullptr, nullptr, phSession));
    });
}

int CDeviceList::OpenSlotByLabel(SlotEntry **entry, const char *label) {
    platform::DebugOutput("OpenSlotByLabel");
    return LayerOp([&]() -> int {
        if (entry == nullptr) return KEY_ERR_PARAM;
        // A refresh that finds no token, or no module, shows as an empty or
        // unchanged list.
        RefreshSlotsArray();
        if (SlotCount() == 0) return KEY_ERR_NO_KEY;

        SlotEntry *found = nullptr;
        int rc;
        if (label != nullptr) {
            rc = FindSlotArrayByLabel(&found, label);
        } else if (SlotCount() == 1) {
            rc = FindSlotArray(&found);
        } else {
            CK_SLOT_ID chosen = CTokenChoice(*this).Choose();
            rc = chosen == 0 ? LAYER_ERR_CANCELLED : FindSlotArrayBySlotId(&found, chosen);
        }
        if (rc == KEY_OK) *entry = found;
        return rc;
    });
}

int CDeviceList::OpenSlot(SlotEntry **entry, int index) {
    platform::DebugOutput("OpenSlot");
    return LayerOp([&]() -> int {
        if (entry == nullptr) return KEY_ERR_PARAM;
        RefreshSlotsArray();
        // Taken as unsigned: a negative index is past the end of any list.
        SlotEntry *found = nullptr;
        int rc = FindSlotArrayBySlotIndex(&found, static_cast<unsigned int>(index));
        if (rc == KEY_OK) *entry = found;
        return rc;
    });
}
