#include "token/TokenChoice.h"

#include <algorithm>
#include <cstring>

#include "token/DeviceList.h"
#include "ui/TokenDialog.h"

namespace {
constexpr size_t kSerialTextSize = 32;  // column text buffer, terminator included
}

CK_SLOT_ID CTokenChoice::Choose() {
    CTokenDialog dialog([this] { return ListTokens(); });
    if (dialog.DoModal() != ui::kIdOk) return 0;
    return SlotOfSerial(dialog.GetSelectedSerial());
}

ui::TokenRows CTokenChoice::ListTokens() {
    ui::TokenRows rows;
    unsigned int count = 0;
    if (m_devices.GetSlotListCout(&count) != KEY_OK) return rows;
    for (unsigned int i = 0; i < count; ++i) {
        SlotEntry *entry = nullptr;
        if (m_devices.FindSlotArrayBySlotIndex(&entry, i) != KEY_OK) break;
        if (entry == nullptr || entry->slotId == 0) continue;
        // A token whose information cannot be read is listed with an empty
        // label and serial number.
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof(info));
        m_devices.GetTokenInfo(entry->slotId, &info);
        char label[sizeof(info.label) + 1] = {};
        std::memcpy(label, info.label, sizeof(info.label));
        for (size_t p = sizeof(info.label) - 1; p > 0 && label[p] == ' '; --p) label[p] = 0;
        char serial[sizeof(info.serialNumber) + 1] = {};
        std::memcpy(serial, info.serialNumber, sizeof(info.serialNumber));
        rows.push_back(ui::TokenRow{label, serial});
    }
    return rows;
}

CK_SLOT_ID CTokenChoice::SlotOfSerial(const std::string &serialText) {
    unsigned char text[kSerialTextSize] = {};
    std::memcpy(text, serialText.data(), std::min(serialText.size(), kSerialTextSize - 1));
    if (text[0] == 0) return 0;
    SlotEntry *entry = nullptr;
    if (m_devices.FindSlotArrayBySerialNum(&entry, text) != KEY_OK || entry == nullptr) return 0;
    return entry->slotId;
}
