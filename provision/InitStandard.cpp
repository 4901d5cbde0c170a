// Blanking a token with the standard C_InitToken, behind KavoKeyBlank.
#include <cstring>

#include "platform/DebugChannel.h"
#include "token/DeviceList.h"
#include "token/SlotListLock.h"

namespace {

constexpr char kDefaultLabel[] = "Mirel Token";

}  // namespace

int CDeviceList::InitMirelToken_Standard(const SlotEntry *card, const unsigned char *soPin,
                                         CK_ULONG soPinLen) {
    platform::DebugOutput("InitMirelToken_Standard");
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (card == nullptr || card->slotId == 0 || soPin == nullptr || soPinLen == 0) {
            return KEY_ERR_CONNECT;
        }
        const CK_SLOT_ID slotId = card->slotId;
        if (m_module.C_CloseAllSessions(slotId) != CKR_OK) {
            return KEY_ERR_CONNECT;
        }
        // The slot session of the list entry was closed with the others; the
        // next card opening must open a new one instead of handing it out.
        {
            CSlotListLock lock(*this);
            for (SlotEntry *entry : m_slotList) {
                if (entry->slotId == slotId) entry->hSession = 0;
            }
        }

        CK_UTF8CHAR label[32];
        std::memset(label, ' ', sizeof(label));
        std::memcpy(label, kDefaultLabel, sizeof(kDefaultLabel) - 1);
        CK_RV rv =
            m_module.C_InitToken(slotId, const_cast<CK_UTF8CHAR_PTR>(soPin), soPinLen, label);
        return (rv == CKR_OK ? KEY_OK : KEY_ERR_CONNECT);
    });
}
