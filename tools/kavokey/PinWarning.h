// The warning after a wrong PIN: what the token says of the tries left.
#pragma once

#include "Reporter.h"

namespace kavokey {

// After rc from a PIN check on the token of the slot: when the PIN was
// wrong and the token's flags tell how many tries remain, a warning line on
// standard error. so: the security officer's PIN was checked.
void WarnAboutTries(unsigned long slot, bool so, int rc, const Reporter &report);

}  // namespace kavokey
