#include "PinWarning.h"

#include "TokenView.h"

namespace kavokey {

void WarnAboutTries(unsigned long slot, bool so, int rc, const Reporter &report) {
    if (rc != 0xA0) return;  // CKR_PIN_INCORRECT
    PinState user, soState;
    if (!TokenView().PinStates(slot, user, soState)) return;
    const PinState &state = so ? soState : user;
    const char *whose = so ? "SO" : "user";
    if (state.locked) {
        report.Warn(std::string("wrong PIN; the ") + whose + " PIN is now locked");
    } else if (state.finalTry) {
        report.Warn(std::string("wrong PIN; 1 try left before the ") + whose + " PIN locks");
    } else if (state.countLow) {
        report.Warn(std::string("wrong PIN; the token counts the failed tries against its limit"));
    }
}

}  // namespace kavokey
