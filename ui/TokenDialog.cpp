/*
 * Runs the token selection window and turns the user's choice into a slot ID. DoModal hands the
 * window a callback to ListTokens, which refreshes the slot list and yields label and serial
 * texts. The window returns just a serial text, which SlotOfSerial looks up in the same device
 * list. An OK result can still leave slot 0, when no row was selected or the token is not found.
 */
#include "ui/TokenDialog.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "token/DeviceList.h"

namespace {
constexpr size_t kSerialTextSize = 32;  // column text buffer, terminator included
}

int CTokenDialog::DoModal() {
    // Cleared first, so a cancelled or failed run does not leave an earlier choice behind.
    m_selectedSlot = 0;
    ui::PromptFactory *prompts = ui::GetPromptFactory();
    if (prompts == nullptr) return ui::kDialogFailed;
    try {
        std::unique_ptr<ui::TokenWindow> window =
            prompts->CreateTokenDialog([this] { return ListTokens(); });
        if (window == nullptr) return ui::kDialogFailed;
        int rc = window->DoModal();
        if (rc == ui::kIdOk) m_selectedSlot = SlotOfSerial(window->SelectedSerial());
        return rc;
    } catch (const std::exception &) {
        m_selectedSlot = 0;
        return ui::kDialogFailed;  // a prompt that fails counts as not shown
    }
}

ui::TokenRows CTokenDialog::ListTokens() {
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
        // Stops at index 1, so "AB" and 30 blanks become "AB", while an all-blank label keeps one
        // blank.
        for (size_t p = sizeof(info.label) - 1; p > 0 && label[p] == ' '; --p) label[p] = 0;
        char serial[sizeof(info.serialNumber) + 1] = {};
        std::memcpy(serial, info.serialNumber, sizeof(info.serialNumber));
        rows.push_back(ui::TokenRow{label, serial});
    }
    return rows;
}

CK_SLOT_ID CTokenDialog::SlotOfSerial(const std::string &serialText) {
    unsigned char text[kSerialTextSize] = {};
    std::memcpy(text, serialText.data(), std::min(serialText.size(), kSerialTextSize - 1));
    if (text[0] == 0) return 0;
    SlotEntry *entry = nullptr;
    if (m_devices.FindSlotArrayBySerialNum(&entry, text) != KEY_OK || entry == nullptr) return 0;
    return entry->slotId;
}
