// Slot notices as the registered window message "SLOTMESSAGE", registered
// when the library loads and broadcast to every top-level window.
#include "platform/SlotMessage.h"

#include <windows.h>

namespace platform {

namespace {
const UINT g_slotMessage = RegisterWindowMessageA("SLOTMESSAGE");
}

unsigned int SlotMessageId() { return g_slotMessage; }

void SendSlotMessage() {
    if (g_slotMessage != 0) PostMessageA(HWND_BROADCAST, g_slotMessage, 0, 0);
}

}  // namespace platform
