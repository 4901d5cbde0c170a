// Opening cards: OpenCard, OpenSpecCard, OpenCardByIndex, CloseCard and
// GetCardCount. A card handle is a heap copy of the chosen slot entry; the
// caller keeps it and the library never frees it.
#include <cstdlib>
#include <cstring>

#include "export/ExportFrame.h"
#include "kavokey_mp.h"
#include "token/DeviceList.h"

namespace {

// The sequence the three card-opening exports share; pick chooses the
// entry.
template <class Pick>
int OpenCardWith(CardHandle *hCard, Pick &&pick) noexcept {
    LastError = KEY_OK;
    int rc = kavo::Guarded([&] {
        CDeviceList &devices = *GetDeviceList();
        if (hCard == nullptr) {
            devices.SetLayerError(KEY_ERR_PARAM);
            return LastError = KEY_ERR_PARAM;
        }
        SlotEntry *entry = nullptr;
        LastError = pick(devices, &entry);
        // Token initialisation closes the slot session; a card opened after
        // it gets a new one.
        if (LastError == KEY_OK && entry->hSession == 0) {
            LastError = devices.OpenTokenSession(&entry->hSession, kKeepSessions, entry->slotId);
        }
        if (LastError == KEY_OK) {
            void *copy = std::malloc(sizeof(SlotEntry));
            if (copy != nullptr) {
                std::memset(copy, 0, sizeof(SlotEntry));
                std::memcpy(copy, entry, sizeof(SlotEntry));
                *hCard = static_cast<CardHandle>(copy);
                return LastError = KEY_OK;
            }
            // No memory for the handle: reported as the module reports the
            // same condition.
            LastError = static_cast<int>(CKR_HOST_MEMORY);
        }
        *hCard = nullptr;
        devices.SetLayerError(LastError);
        return LastError;
    });
    return LastError = rc;
}

}  // namespace

extern "C" int KAVO_API OpenCard(CardHandle *hCard) {
    return OpenCardWith(hCard, [](CDeviceList &devices, SlotEntry **entry) {
        return devices.OpenSlotByLabel(entry, nullptr);
    });
}

extern "C" int KAVO_API OpenSpecCard(CardHandle *hCard, const char *label) {
    return OpenCardWith(hCard, [label](CDeviceList &devices, SlotEntry **entry) {
        return devices.OpenSlotByLabel(entry, label);
    });
}

extern "C" int KAVO_API OpenCardByIndex(CardHandle *hCard, int index) {
    return OpenCardWith(hCard, [index](CDeviceList &devices, SlotEntry **entry) {
        return devices.OpenSlot(entry, index);
    });
}

// The handle stays valid and is not freed: callers use handles after
// closing them.
extern "C" int KAVO_API CloseCard(CardHandle) { return KEY_OK; }

// LastError is not touched. A null count pointer answers KEY_ERR_PARAM
// without reaching the token, like the other exports' pointer checks.
extern "C" int KAVO_API GetCardCount(unsigned int *count) {
    if (count == nullptr) return KEY_ERR_PARAM;
    return kavo::Guarded([&] { return GetDeviceList()->GetSlotListCout(count); });
}
