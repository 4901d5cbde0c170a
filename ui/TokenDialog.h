// The token selection dialog's work that does not depend on the window:
// the rows it lists, taken from the slot list, and the slot of the token
// the user confirmed, found again by its serial number.
#pragma once

#include <p11-kit/pkcs11.h>

#include "ui/Prompt.h"

class CDeviceList;

class CTokenDialog {
public:
    explicit CTokenDialog(CDeviceList &devices) : m_devices(devices) {}

    // Shows the prompt's token window and waits for the user: IDOK,
    // IDCANCEL, or kDialogFailed when no window can be shown.
    int DoModal();
    // Slot ID of the chosen token; 0 when none was chosen or it was not
    // found by its serial number.
    CK_SLOT_ID GetSelectedSlot() const { return m_selectedSlot; }

    // The rows of the list: a refresh of the slot list, then each entry's
    // label and serial number in slot-list order.
    ui::TokenRows ListTokens();
    // The slot of the first token whose serial number equals the first 16
    // bytes of the text; 0 for an empty text or no match.
    CK_SLOT_ID SlotOfSerial(const std::string &serialText);

private:
    CDeviceList &m_devices;
    CK_SLOT_ID m_selectedSlot = 0;
};
