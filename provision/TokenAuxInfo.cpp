// What the module's auxiliary list tells about a token, with the object
// counts that go with it; both count in the card's slot session.
#include "platform/DebugChannel.h"
#include "provision/AuxCall.h"
#include "token/DeviceList.h"

namespace {

constexpr CK_ULONG kCountRoom = 100;

}  // namespace

int CDeviceList::GetTokenAuxInfo(const SlotEntry *card, CK_ULONG *certCount,
                                 unsigned char *record) {
    platform::DebugOutput("GetTokenAuxInfo");
    m_nLastError = KEY_OK;
    if (card == nullptr || card->slotId == 0) return m_nLastError = KEY_ERR_PARAM;

    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
    };
    CK_OBJECT_HANDLE handles[kCountRoom];
    CK_ULONG found = kCountRoom;
    if (FindTokenObjects(card->hSession, tmpl, sizeof(tmpl) / sizeof(tmpl[0]), handles, &found) !=
        KEY_OK) {
        return m_nLastError;
    }
    *certCount = found;

    CK_RV rv =
        provision::CallAux(m_pAuxFunctionList, KAVO_AUX_GET_TOKEN_RECORD, card->slotId, record);
    return m_nLastError = static_cast<int>(rv);
}

int CDeviceList::GetFreeRsanum(const SlotEntry *card, CK_ULONG *freeCount) {
    platform::DebugOutput("GetFreeRsanum");
    m_nLastError = KEY_OK;
    if (card == nullptr || card->slotId == 0) return m_nLastError = KEY_ERR_PARAM;

    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof(cls)},
        {CKA_TOKEN, &m_bTrue, sizeof(m_bTrue)},
    };
    CK_OBJECT_HANDLE handles[kCountRoom];
    CK_ULONG used = kCountRoom;
    if (FindTokenObjects(card->hSession, tmpl, sizeof(tmpl) / sizeof(tmpl[0]), handles, &used) !=
        KEY_OK) {
        return m_nLastError;
    }

    CK_ULONG capacity = 0;
    CK_RV rv =
        provision::CallAux(m_pAuxFunctionList, KAVO_AUX_GET_RSA_CAPACITY, card->slotId, &capacity);
    if (rv != CKR_OK) return m_nLastError = static_cast<int>(rv);
    *freeCount = used > capacity ? 0 : capacity - used;
    return m_nLastError = KEY_OK;
}
