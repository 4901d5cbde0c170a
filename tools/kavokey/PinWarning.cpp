#include "PinWarning.h"

#include "TokenView.h"

namespace kavokey {

void WarnAboutTries(unsigned long slot, bool so, int rc, const Reporter &report) {
    if (rc != 0xA0) return;  // CKR_PIN_INCORRECT
    PinState user, soState;
    if (!TokenView().PinStates(slot, user, soState)) return;
    const PinState &state = so ? soState : user;
    const std::string whose = so ? "SO" : "user";
    const std::string wrong = "wrong " + whose + " PIN; ";
    if (state.locked) {
        report.Warn(wrong + "the " + whose + " PIN is now locked");
    } else if (state.finalTry) {
        report.Warn(wrong + "1 try left before the " + whose + " PIN locks");
    } else if (state.countLow) {
        report.Warn(wrong + "the token counts the failed tries against its limit");
    }
}

}  // namespace kavokey
