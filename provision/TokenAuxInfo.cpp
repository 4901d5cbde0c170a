// What the module's auxiliary list tells about a token, with the object
// counts that go with it; both count in the card's slot session.
#include <iterator>

#include "platform/DebugChannel.h"
#include "token/DeviceList.h"

namespace {

constexpr CK_ULONG kCountRoom = 100;

}  // namespace

int CDeviceList::GetTokenAuxInfo(const SlotEntry *card, CK_ULONG *certCount,
                                 unsigned char *record) {
    platform::DebugOutput("GetTokenAuxInfo");
    return LayerOp([&]() -> int {
        if (card == nullptr || card->slotId == 0) return KEY_ERR_PARAM;

        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
        };
        CK_OBJECT_HANDLE handles[kCountRoom];
        CK_ULONG found = kCountRoom;
        int listed = FindTokenObjects(card->hSession, tmpl, std::size(tmpl), handles, &found);
        if (listed != KEY_OK) return listed;
        *certCount = found;

        CK_RV rv = m_module.Aux(KAVO_AUX_GET_TOKEN_RECORD, card->slotId, record);
        return static_cast<int>(rv);
    });
}

int CDeviceList::GetFreeRsanum(const SlotEntry *card, CK_ULONG *freeCount) {
    platform::DebugOutput("GetFreeRsanum");
    return LayerOp([&]() -> int {
        if (card == nullptr || card->slotId == 0) return KEY_ERR_PARAM;

        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE tmpl[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
        };
        CK_OBJECT_HANDLE handles[kCountRoom];
        CK_ULONG used = kCountRoom;
        int listed = FindTokenObjects(card->hSession, tmpl, std::size(tmpl), handles, &used);
        if (listed != KEY_OK) return listed;

        CK_ULONG capacity = 0;
        CK_RV rv = m_module.Aux(KAVO_AUX_GET_RSA_CAPACITY, card->slotId, &capacity);
        if (rv != CKR_OK) return static_cast<int>(rv);
        *freeCount = used > capacity ? 0 : capacity - used;
        return KEY_OK;
    });
}
