// The token choice of the card opening: the rows the selection dialog
// lists, taken from the slot list, and the slot of the token the user
// confirmed, found again by its serial number.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "ui/Prompt.h"

class CDeviceList;

class CTokenChoice {
public:
    explicit CTokenChoice(CDeviceList &devices) : m_devices(devices) {}

    // Shows the selection dialog; the slot of the token the user picked,
    // 0 when none was picked or no dialog could be shown.
    CK_SLOT_ID Choose();

    // The rows of the list: a refresh of the slot list, then each entry's
    // label and serial number in slot-list order.
    ui::TokenRows ListTokens();
    // The slot of the first token whose serial number equals the first 16
    // bytes of the text; 0 for an empty text or no match.
    CK_SLOT_ID SlotOfSerial(const std::string &serialText);

private:
    CDeviceList &m_devices;
};
