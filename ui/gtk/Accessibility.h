// Whether GTK's accessibility bridge can start, decided before GTK does.
// The bridge finds the accessibility bus (AT_SPI_BUS_ADDRESS, the X root
// window's AT_SPI_BUS property, or by asking the session bus) and waits for
// it without a limit: a stale property naming a bus that is gone, a bus
// whose launcher hangs, or no session bus at all would leave the dialog
// without a window, or cost it a bus launched on the side. A bus that does
// not answer at once turns the bridge off for this dialog, with a trace
// saying why; a screen reader on a working bus sees the dialog as before.
#pragma once

#include <string>

namespace prompt {

// Turns the bridge off for the program (NO_AT_BRIDGE) when the bus it
// would use does not answer, and traces why. A bridge turned off by the
// user stays off without a look at the bus. Its connection to the X
// display stays open until the object goes, after GTK has opened its own:
// closing the display's only connection would make the X server reset
// just as GTK connects.
class AccessibilityCheck {
public:
    AccessibilityCheck();
    ~AccessibilityCheck();
    AccessibilityCheck(const AccessibilityCheck &) = delete;
    AccessibilityCheck &operator=(const AccessibilityCheck &) = delete;

private:
    void *m_display = nullptr;  // the X display, when there is one
};

}  // namespace prompt
