// The one process-wide object through which every export reaches the token:
// the module connection of CPkcs11Layer plus the slot list and its lock.
#pragma once

#include <atomic>
#include <list>

#include "platform/NamedMutex.h"
#include "token/Pkcs11Layer.h"

class CDeviceList : public CPkcs11Layer {
public:
    CDeviceList();
    ~CDeviceList();

    // Slot list.
    int GetSlotListCout(unsigned int *count);
    int RefreshSlotsArray();
    int UpdateSlotSession(CK_SLOT_ID slotId);
    int FreeSlotsArray();
    int FindSlotArray(SlotEntry **entry);
    int FindSlotArrayBySlotIndex(SlotEntry **entry, unsigned int index);
    int FindSlotArrayByLabel(SlotEntry **entry, const char *pszLabel);
    int FindSlotArrayBySerialNum(SlotEntry **entry, const unsigned char *serial);
    int FindSlotArrayBySlotId(SlotEntry **entry, CK_SLOT_ID slotId);
    void Lock();
    void Unlock();
    // The number of entries, read without the lock: a copy that every
    // change of the list (under the lock) brings up to date.
    size_t SlotCount() const { return m_slotCount.load(); }

    // Sessions and card opening.
    int OpenTokenSession(CK_SESSION_HANDLE *phSession, int closeAllFirst, CK_SLOT_ID slotId);
    int OpenSlotByLabel(SlotEntry **entry, const char *label);
    int OpenSlot(SlotEntry **entry, int index);

    // PIN changes.
    int ChangePin(CK_SLOT_ID slotId, CK_USER_TYPE userType, const unsigned char *oldPin,
                  CK_ULONG oldLen, const unsigned char *newPin, CK_ULONG newLen);
    int ChangePinEx(CK_SLOT_ID slotId, const unsigned char *soPin, CK_ULONG soLen,
                    const unsigned char *newUserPin, CK_ULONG newUserLen);

    // Token initialisation.
    int InitMirelToken_Private(int initArg5, int initArg1, unsigned int initArg2,
                               const unsigned char *userPin, unsigned int userPinLen);
    int InitMirelToken_Standard(const SlotEntry *card, const unsigned char *soPin,
                                CK_ULONG soPinLen);

    // Token information.
    int GetTokenAuxInfo(const SlotEntry *card, CK_ULONG *certCount, unsigned char *record);
    int GetFreeRsanum(const SlotEntry *card, CK_ULONG *freeCount);

private:
    platform::NamedMutex *m_hMutex;
    std::list<SlotEntry *> m_slotList;
    std::atomic<size_t> m_slotCount{0};
};

// The one object, constructed on first use.
CDeviceList *GetDeviceList();
